/*
 * Pins down how the version and status getters fill a caller's buffer: a call succeeds only when
 * the text and its terminator both fit, and otherwise leaves the buffer untouched. Each test wraps
 * a getter in a lambda and hands it to Run, which returns all 16 bytes, so a write past the
 * terminator shows up too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com_fixtures.h"

namespace {

const HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

class Status : public ::testing::Test {
protected:
    // Runs after each test; a count other than 1 means that a reference on the filter was leaked
    // or dropped.
    void TearDown() override { EXPECT_EQ(1, filter.refs); }

    // Calls fill(buffer, size) on a buffer of 'x' and returns what the buffer holds afterwards.
    template <typename F> std::string Run(F fill, int size, HRESULT* hr)
    {
        char buffer[16];
        std::memset(buffer, 'x', sizeof(buffer));
        *hr = fill(buffer, size);
        return std::string(buffer, sizeof(buffer));
    }

    fwtest::TestFilter filter;
    IStatusInterface* status = filter.As<IStatusInterface>();
};

TEST_F(Status, VersionAtTheBufferBoundary)
{
    EXPECT_EQ("1.7.47", VersionInfo().GetVersionString());
    ASSERT_NE(nullptr, status);
    const auto get = [this](char* b, int n) { return status->GetVersion(b, n); };
    HRESULT hr;
    // Six characters plus the terminator need 7 bytes. The explicit length 16 keeps the embedded
    // null and the 'x' tail in the comparison.
    EXPECT_EQ(std::string("1.7.47\0xxxxxxxxx", 16), Run(get, 7, &hr));
    EXPECT_EQ(S_OK, hr);
    for (const int size : {6, 1, 0, -1}) {
        EXPECT_EQ(std::string(16, 'x'), Run(get, size, &hr)) << size;
        EXPECT_EQ(kTooSmall, hr) << size;
    }
    EXPECT_EQ(E_POINTER, status->GetVersion(nullptr, 16));
}

TEST_F(Status, StatusTextRoundTrip)
{
    const auto get = [this](char* b, int n) { return status->GetStatus(b, n); };
    HRESULT hr;
    EXPECT_EQ(std::string("\0xxxxxxxxxxxxxxx", 16), Run(get, 1, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::string(16, 'x'), Run(get, 0, &hr));
    EXPECT_EQ(kTooSmall, hr);

    ASSERT_EQ(S_OK, status->SetStatus("running \x01\xff"));
    // The text has 10 characters, so 11 is the smallest size that works.
    EXPECT_EQ(std::string("running \x01\xff\0xxxxx", 16), Run(get, 11, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::string(16, 'x'), Run(get, 10, &hr));
    EXPECT_EQ(kTooSmall, hr);

    EXPECT_EQ(E_POINTER, status->SetStatus(nullptr));
    // The rejected null pointer left the previous text in place.
    EXPECT_EQ(std::string("running \x01\xff\0xxxxx", 16), Run(get, 16, &hr));
    EXPECT_EQ(E_POINTER, status->GetStatus(nullptr, 16));

    ASSERT_EQ(S_OK, status->SetStatus(""));
    EXPECT_EQ(std::string("\0xxxxxxxxxxxxxxx", 16), Run(get, 1, &hr));
    EXPECT_EQ(S_OK, hr);
}

} // namespace
