// Device addresses are polled exactly when libmodbus's own parsing (inet_addr) turns them into a
// real IPv4 address: its shorthand and trailing-blank forms work, names and the all-ones address not.
#include "device/rizodar7.h"

#include <arpa/inet.h>

#include <string>

#include <gtest/gtest.h>
#include <modbus.h>

#include "fieldsim/Server.h"
#include "testsupport/DeviceProbe.h"
#include "testsupport/HostFixture.h"

namespace ev = hostemu::ev;

namespace {

// How libmodbus itself takes the text.
enum class Library {
    Connects,     // its parsing gives 127.0.0.1 and it connects
    NoAddress,    // its parsing gives 255.255.255.255, as for any text it cannot read
    RefusesText,  // modbus_new_tcp takes at most 15 characters and makes no context for more
};

// One address text with the outcome expected of the library; the poll's expected outcome is
// derived from it, not stated separately.
struct AddressCase {
    const char* name;
    const char* text;
    Library library;
};

// GoogleTest finds this by argument-dependent look-up and shows the row's name in its output
// instead of the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class AddressTextTest : public testsupport::HostFixture, public ::testing::WithParamInterface<AddressCase> {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        server_ = std::make_unique<fieldsim::Server>(fieldsim::Config{});
        server_->start();
        // The text goes to the device unchanged, blanks and all, since its handling is what is
        // under test. The port is read only after the simulator has started.
        device_.deviceIp_ = GetParam().text;
        device_.devicePort_ = server_->port();
    }

    // Whether libmodbus, given the text itself, connects to the simulator on loopback.
    bool LibraryConnects() const
    {
        // A null context means the text was refused outright, so there is nothing to close or
        // free; once a context exists, it is freed whether or not the connect succeeded.
        modbus_t* ctx = modbus_new_tcp(GetParam().text, server_->port());
        if (ctx == nullptr) {
            return false;
        }
        const bool connected = modbus_connect(ctx) == 0;
        modbus_close(ctx);
        modbus_free(ctx);
        return connected;
    }

    // Declared before the device, so it is destroyed after it and the simulator outlives the
    // device that polls it.
    std::unique_ptr<fieldsim::Server> server_;
    testsupport::Rizodar7Probe device_;
};

// First pins down what inet_addr and libmodbus make of the text on this machine, then polls once
// and expects the device to agree. A row whose assumption about the library is wrong stops at an
// ASSERT before the device is judged.
TEST_P(AddressTextTest, PolledExactlyWhenTheLibraryReachesTheAddress)
{
    const AddressCase& c = GetParam();
    const bool polled = c.library == Library::Connects;
    switch (c.library) {
    case Library::Connects:
        // inet_addr returns network byte order, so the loopback constant has to be converted
        // before the two can be compared.
        ASSERT_EQ(::inet_addr(c.text), htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(LibraryConnects());
        hostemu::host().reset();
        break;
    case Library::NoAddress:
        ASSERT_EQ(::inet_addr(c.text), INADDR_NONE);
        break;
    case Library::RefusesText:
        // The address itself is readable here, which shows that the length alone makes
        // modbus_new_tcp refuse the text.
        ASSERT_EQ(::inet_addr(c.text), htonl(INADDR_LOOPBACK));
        ASSERT_EQ(modbus_new_tcp(c.text, server_->port()), nullptr);
        break;
    }

    EXPECT_EQ(device_.RefreshStatus(), 0);
    EXPECT_EQ(events<ev::SendSP>(&device_).size(), polled ? 1u : 0u);
    if (!polled) {
        // The count is checked only for unpolled rows, because LibraryConnects opens a connection
        // of its own in the others. Zero tells an address that was never tried from one that was
        // tried and failed.
        EXPECT_EQ(server_->connectionsAccepted(), 0u) << "never tried";
        EXPECT_TRUE(journal().entries().empty());
    }
    // Polled or not, the device must end idle and hold no context.
    EXPECT_EQ(device_.pollState_, 0);
    EXPECT_EQ(device_.modbusCtx_, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AddressTextTest,
    ::testing::Values(AddressCase{"Dotted", "127.0.0.1", Library::Connects},
                      AddressCase{"TwoParts", "127.1", Library::Connects},
                      AddressCase{"ThreeParts", "127.0.1", Library::Connects},
                      AddressCase{"OneNumber", "2130706433", Library::Connects},
                      AddressCase{"HexAndOctalParts", "0x7f.0.0.01", Library::Connects},
                      AddressCase{"TrailingBlank", "127.0.0.1 ", Library::Connects},
                      AddressCase{"TrailingTab", "127.0.0.1\t", Library::Connects},
                      AddressCase{"TrailingLineEnd", "127.0.0.1\n", Library::Connects},
                      AddressCase{"TrailingWord", "127.1 dev", Library::Connects},
                      AddressCase{"SixteenCharacters", "127.0.0.1 device", Library::RefusesText},
                      AddressCase{"Empty", "", Library::NoAddress},
                      AddressCase{"Name", "localhost", Library::NoAddress},
                      AddressCase{"AllOnes", "255.255.255.255", Library::NoAddress},
                      AddressCase{"AllOnesWithBlank", "255.255.255.255 ", Library::NoAddress},
                      AddressCase{"AllOnesAsHex", "0xffffffff", Library::NoAddress},
                      AddressCase{"AllOnesAsNumber", "4294967295", Library::NoAddress},
                      AddressCase{"LeadingBlank", " 127.0.0.1", Library::NoAddress},
                      AddressCase{"TrailingLetter", "127.0.0.1x", Library::NoAddress},
                      AddressCase{"PartTooLarge", "127.0.0.256", Library::NoAddress},
                      AddressCase{"FiveParts", "127.0.0.1.1", Library::NoAddress},
                      AddressCase{"IPv6", "::1", Library::NoAddress}),
    [](const ::testing::TestParamInfo<AddressCase>& row) { return std::string(row.param.name); });

}  // namespace
