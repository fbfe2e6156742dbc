/*
 * Points the program at a fake modem through HUAWEI_PORT and reads model, signal, mode and
 * operator in one interactive session. The variable is set in the test process before run(), so
 * that the program inherits it.
 */
#include <cstdlib>
#include <string>

#include "blackbox/blackbox_fixture.h"
#include "fakes/fake_modem.h"

namespace {

using test::image_display;

class ModemBlackBox : public test::BlackBox {
protected:
    void TearDown() override { unsetenv("HUAWEI_PORT"); }
};

TEST_F(ModemBlackBox, InteractiveModeReadsTheModemNamedByTheEnvironment) {
    fake::FakeModem modem;
    setenv("HUAWEI_PORT", modem.port().c_str(), 1);
    config(image_display());
    const auto r = run({"-ii", "-v", "-f", config_path_},
                       "huawei::model()\nhuawei::quality('dbm')\nhuawei::mode('text')\nhuawei::operator()\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_CONTAINS(r.out, "'E0000'\neval> -79\neval> 'WCDMA'\neval> 'Some Net'\neval> ");
    EXPECT_CONTAINS(r.out + r.err,
                    "plugin_huawei: Modem user inerface successfully initialized to: 'ATE1 ^CURC=0;^DSFLOWCLR'");
    // Four queries in one session must share a single initialisation of the modem.
    EXPECT_EQ(modem.count("ATE1 ^CURC=0;^DSFLOWCLR"), 1);
}

}  // namespace
