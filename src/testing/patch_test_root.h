// Tests only: a head-unit root whose shell has the everyday tools the patch commands use,
// and a kelp.sh written by each test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "testing/test_root.h"

namespace kelpd::testkit {

class PatchTestRoot : public TestRoot {
  public:
    PatchTestRoot() {
        std::filesystem::create_directories(file("/system/bin"));
        for (std::string_view tool :
             {"sh", "chmod", "ls", "cat", "sleep", "printf", "echo", "tr", "head"}) {
            std::filesystem::create_symlink(std::filesystem::path("/bin") / tool,
                                            file("/system/bin") / tool);
        }
    }

    // kelp.sh with `body` after a first line that notes its arguments, SRC and the files
    // SRC held when it started (in script.calls), so tests see what the script saw.
    void script(std::string_view body) const {
        write("/data/local/tmp/kelp/kelp.sh",
              std::string("echo \"$* SRC=$SRC $(ls \"$SRC\" | tr '\\n' ' ')\" >> "
                          "\"$KELPD_ROOT/script.calls\"\n")
                  .append(body));
    }

    std::string script_calls() const { return read("/script.calls"); }

    unsigned mode(std::string_view name) const {
        struct stat st {};
        if (::stat(work(name).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
};

}  // namespace kelpd::testkit
