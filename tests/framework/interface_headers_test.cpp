// The two interface headers stand alone, as an application includes them.
#include "framework/settings_interface.h"
#include "framework/status_interface.h"

#include <gtest/gtest.h>

namespace {

TEST(InterfaceHeaders, IidsAndUuidof)
{
    IID parsed;
    // The IID is parsed from its text form, so the header constant is compared with an independent
    // spelling; ASSERT ends the test if parsing fails, because `parsed` would then hold nothing
    // worth comparing.
    ASSERT_EQ(S_OK, IIDFromString(L"{388eef20-40cc-4752-a0ff-66aa5c4af8fa}", &parsed));
    EXPECT_TRUE(IsEqualIID(parsed, IID_ISettingsInterface));
    EXPECT_TRUE(IsEqualIID(__uuidof(ISettingsInterface), IID_ISettingsInterface));
    ASSERT_EQ(S_OK, IIDFromString(L"{8bd6af85-d262-4dbe-b253-fa08b4e3125b}", &parsed));
    EXPECT_TRUE(IsEqualIID(parsed, IID_IStatusInterface));
    EXPECT_TRUE(IsEqualIID(__uuidof(IStatusInterface), IID_IStatusInterface));
}

} // namespace
