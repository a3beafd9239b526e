// The trigger against the simulated head unit's Android Auto application (sim/fakes/am),
// in real time: the command kelpd sends is the one the application answers, and its
// delayed answer does not hold up the shell runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "androidauto/tcp_mode.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/trigger_command.h"
#include "core/strcat.h"
#include "testing/test_root.h"

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class SimAndroidAuto : public ::testing::Test {
  protected:
    // Builds the simulated head unit in the test's root, then runs `setup` with `aa`, its
    // patched Android Auto application (kelpsim.androidauto.AndroidAuto).
    void build(const std::string& setup) {
        const std::string command = core::str_cat(
            "KELPD_BUILD_DIR='", KELPD_BUILD_DIR, "' '", KELPD_PYTHON, "' -c '",
            "import sys; sys.path.insert(0, sys.argv[1]); ",
            "from kelpsim import SimRoot; from kelpsim.androidauto import AndroidAuto; ",
            "aa = AndroidAuto(SimRoot(sys.argv[2])); aa.set_patched(True); ", setup, "' '",
            KELPD_SIM_DIR, "' '", root.file("/").string(), "'");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string trigger_line_start() const {
        return core::str_cat("$ ", trigger_command(), " -> 0: Starting service: ");
    }

    testkit::TestRoot root;
    TriggerGate gate;
};

TEST_F(SimAndroidAuto, TriggerMakesItListen) {
    build("aa.answer_trigger(listen_after=0.3)");

    EXPECT_TRUE(ensure_tcp_mode(gate).has_value());

    EXPECT_THAT(root.log_messages(), ElementsAre(StartsWith(trigger_line_start()),
                                                 "Android Auto listening on TCP 5288"));
}

TEST_F(SimAndroidAuto, StaleConnectionIsEndedBeforeTheSessionGoesOn) {
    build("aa.listen(); aa.connect_phone(); aa.answer_trigger(end_after=0.3)");

    EXPECT_TRUE(ensure_tcp_mode(gate).has_value());

    EXPECT_FALSE(aa_connected());
    EXPECT_THAT(
        root.log_messages(),
        ElementsAre("TCP 5288 still holds a session from before; ending it",
                    StartsWith(trigger_line_start()), "Android Auto listening on TCP 5288"));
}

TEST_F(SimAndroidAuto, EndingAWirelessSession) {
    build("aa.listen(); aa.connect_phone(family=4); aa.answer_trigger(end_after=0.3)");

    end_wireless_session("phone plugged in during a wireless session");

    EXPECT_FALSE(aa_connected());
    EXPECT_THAT(root.log_messages(),
                ElementsAre("phone plugged in during a wireless session; ending the wireless "
                            "session inside Android Auto",
                            StartsWith(trigger_line_start())));
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
