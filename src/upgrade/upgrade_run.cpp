#include "upgrade/upgrade_run.h"

#include "core/escape.h"
#include "core/strcat.h"
#include "core/work_dir.h"
#include "upgrade/patch_install.h"
#include "upgrade/patch_lock.h"
#include "upgrade/patch_state.h"
#include "upgrade/unit_identifier.h"

namespace kelpd::upgrade {

namespace {

std::expected<PatchSet, std::string> fetch_checked(const StoreAccess& store) {
    auto set = fetch_patch_set(unit_identifier(), store);
    if (!set) return set;
    if (auto checked = check_patch_set(*set); !checked) return std::unexpected(checked.error());
    return set;
}

std::expected<void, std::string> run_locked(const StoreAccess& store) {
    // Told as what it is: the lock could not be made there, but no run holds it.
    if (core::work_dir_fd() < 0) return std::unexpected(core::work_dir_refusal());
    const auto lock = acquire_run_lock();
    if (!lock) return std::unexpected("another upgrade run is in progress");
    if (!upgrade_wanted()) return {};
    set_patch_state("fetching", core::Flush::NONE);
    const auto set = fetch_checked(store);
    if (!set) {
        set_patch_state(core::str_cat("error: ", set.error()));
        return std::unexpected(set.error());
    }
    return install_patch_set(*set, lock->fd());
}

}  // namespace

std::expected<void, std::string> run_upgrade(const StoreAccess& store) {
    // Failure texts carry outside text (a redirect target, a script's line): whoever
    // prints them gets it escaped by the one rule, as patch_state holds it.
    auto run = run_locked(store);
    if (!run) return std::unexpected(core::loggable(run.error()));
    return run;
}

}  // namespace kelpd::upgrade
