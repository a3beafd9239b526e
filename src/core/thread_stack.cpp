#include "core/thread_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kelpd::core {

namespace {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

struct Retired {
    ThreadStack stack;
    pid_t tid;
};

// Stacks whose threads were ending when last looked at, and those kept. Never destroyed:
// detached threads may still end while the process exits.
struct Stacks {
    std::mutex lock;
    std::vector<Retired> retired;
    std::vector<ThreadStack> kept;
};
Stacks& stacks() {
    static auto* const all = new Stacks;
    return *all;
}

// A thread is gone from the kernel only after its last use of its memory (the clearing
// of its id word included), so its stack may go then. A reused id only keeps a stack
// longer.
bool gone(pid_t tid) { return ::tgkill(::getpid(), tid, 0) != 0 && errno == ESRCH; }

void sweep_locked(Stacks& all) {
    std::erase_if(all.retired, [&all](const Retired& r) {
        if (!gone(r.tid)) return false;
        if (all.kept.size() < KEPT_THREAD_STACKS) {
            all.kept.push_back(r.stack);
        } else {
            unmap_thread_stack(r.stack);
        }
        return true;
    });
}

std::optional<ThreadStack> take_kept_locked(Stacks& all, std::size_t mapped) {
    for (ThreadStack& stack : all.kept) {
        if (stack.mapped != mapped) continue;
        const ThreadStack taken = stack;
        stack = all.kept.back();
        all.kept.pop_back();
        return taken;
    }
    return std::nullopt;
}

thread_local ThreadStack current;

char* frame_address() { return static_cast<char*>(__builtin_frame_address(0)); }

}  // namespace

char* ThreadStack::lowest() const { return mapping + page_size(); }
std::size_t ThreadStack::size() const { return mapped - page_size(); }

std::expected<ThreadStack, Error> map_thread_stack(std::size_t bytes) {
    const std::size_t page = page_size();
    const std::size_t mapped = (bytes + page - 1) / page * page + page;
    {
        Stacks& all = stacks();
        std::lock_guard lock(all.lock);
        sweep_locked(all);
        if (auto stack = take_kept_locked(all, mapped)) return *stack;
    }
    void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    // Out of memory for a stack is what pthread_create calls EAGAIN.
    if (mapping == MAP_FAILED) {
        return std::unexpected(Error::of_system(errno == ENOMEM ? EAGAIN : errno));
    }
    ThreadStack stack{static_cast<char*>(mapping), mapped};
    if (::mprotect(stack.mapping, page, PROT_NONE) != 0) {
        const int err = errno;
        unmap_thread_stack(stack);
        return std::unexpected(Error::of_system(err));
    }
    return stack;
}

void unmap_thread_stack(const ThreadStack& stack) { ::munmap(stack.mapping, stack.mapped); }

void retire_thread_stack(const ThreadStack& stack) {
    Stacks& all = stacks();
    std::lock_guard lock(all.lock);
    sweep_locked(all);
    all.retired.push_back({stack, ::gettid()});
}

void release_ended_thread_stacks() {
    Stacks& all = stacks();
    std::lock_guard lock(all.lock);
    sweep_locked(all);
    for (const ThreadStack& stack : all.kept) {
        ::madvise(stack.lowest(), stack.size(), MADV_DONTNEED);
    }
}

void set_current_stack(const ThreadStack& stack) { current = stack; }

void release_stack_below() {
    if (!current.mapping) return;
    // Room below this frame for the call that gives the rest back.
    const std::uintptr_t below = reinterpret_cast<std::uintptr_t>(frame_address()) - 512;
    const std::uintptr_t end = below / page_size() * page_size();
    const auto start = reinterpret_cast<std::uintptr_t>(current.lowest());
    if (end > start) ::madvise(current.lowest(), end - start, MADV_DONTNEED);
}

std::size_t stack_bytes_touched() {
    if (!current.mapping) return 0;
    const std::size_t pages = current.size() / page_size();
    std::vector<unsigned char> resident(pages);
    if (::mincore(current.lowest(), current.size(), resident.data()) != 0) return 0;
    std::size_t first = 0;
    while (first < pages && !(resident[first] & 1)) ++first;
    return (pages - first) * page_size();
}

}  // namespace kelpd::core
