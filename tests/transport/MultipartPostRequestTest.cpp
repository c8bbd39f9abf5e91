/*
 * Compares multipart/form-data bodies byte for byte with texts written out by hand. Each layout
 * case fills a fresh request through its own function, which also has to finalize it, and the test
 * then reads the finished bytes. The expected texts take the boundary from the class, so its form
 * is checked in a separate test.
 */
#include "transport/MultipartPostRequest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace {
std::string Body(const TMultipartPostRequest& Request) {
    return TextOf(Request.Data());
}
const std::string B = TMultipartPostRequest::DefaultBoundary;
} // namespace

TEST(MultipartPostRequest, DefaultBoundaryIsSixtyLettersAndDigits) {
    TMultipartPostRequest Request;
    ASSERT_EQ(Request.Boundary().size(), 60u);
    // Letters and digits need no quoting in the header. The cast matters because isalnum is
    // undefined for negative char values.
    for (char Character : Request.Boundary())
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(Character))) << Character;
    EXPECT_EQ(Request.GetHeader(), "multipart/form-data; boundary=" + Request.Boundary());
}

struct LayoutCase {
    const char* Name;
    std::function<void(TMultipartPostRequest&)> Build;
    std::string Expected;
};

class MultipartLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MultipartLayout, BytesAreExactly) {
    TMultipartPostRequest Request;
    GetParam().Build(Request);
    EXPECT_EQ(Body(Request), GetParam().Expected);
}

// The line break before a delimiter belongs to the delimiter and not to the field, so the empty
// field b shows its blank line and then one more break. The file's bytes include a zero, hence the
// explicit length of 5 in the expected string. Finalizing an empty body puts two line breaks ahead
// of the closing delimiter.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MultipartLayout,
    ::testing::Values(
        LayoutCase{"OneTextField",
                   [](TMultipartPostRequest& R) {
                       R.AddTextField("action", "setup");
                       R.FinalizeRequest();
                   },
                   "--" + B + "\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\nsetup\r\n--" + B + "--\r\n"},
        LayoutCase{"TwoTextFieldsSeparatedByTheLineBreakBeforeTheSecondDelimiter",
                   [](TMultipartPostRequest& R) {
                       R.AddTextField("a", "1");
                       R.AddTextField("b", "");
                       R.FinalizeRequest();
                   },
                   "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B +
                       "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n--" + B + "--\r\n"},
        LayoutCase{"FileFieldCopiesBinaryContent",
                   [](TMultipartPostRequest& R) {
                       R.AddFileField(TBytes{0x89, 'P', 0x00, '\r', '\n'}, "image", "Steve.png", "image/png");
                       R.FinalizeRequest();
                   },
                   "--" + B + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"Steve.png\"\r\n" +
                       "Content-Type: image/png\r\n\r\n" + std::string("\x89P\0\r\n", 5) + "\r\n--" + B + "--\r\n"},
        LayoutCase{"FinalizeOnAnEmptyBody", [](TMultipartPostRequest& R) { R.FinalizeRequest(); }, "\r\n\r\n--" + B + "--\r\n"}),
    [](const ::testing::TestParamInfo<LayoutCase>& Info) { return std::string(Info.param.Name); });
