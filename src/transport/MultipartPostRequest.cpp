/*
 * Builds the body by appending bytes to FData: each field opens with the delimiter line from
 * BeginPart, then its headers, an empty line and the content. FinalizeRequest comes last, because
 * a field added after it would land behind the closing delimiter. A boundary change belongs before
 * the first field, since delimiters already written keep the old text while GetHeader reports the
 * new one.
 */
#include "transport/MultipartPostRequest.h"

#include <string_view>

namespace {
constexpr std::string_view CRLF = "\r\n";
constexpr char DefaultBoundaryText[] = "QuarnelFormBoundary7d3f9a1c5e2b8046d1a9c3e7f5b2084QuarnelSki";
static_assert(sizeof(DefaultBoundaryText) - 1 == 60);
} // namespace

const char* const TMultipartPostRequest::DefaultBoundary = DefaultBoundaryText;

TMultipartPostRequest::TMultipartPostRequest() : FBoundary(DefaultBoundary) {}

void TMultipartPostRequest::Append(const std::string& Text) {
    FData.insert(FData.end(), Text.begin(), Text.end());
}

void TMultipartPostRequest::BeginPart() {
    // The first part starts with its delimiter at byte 0; later ones need the line break first.
    if (!FData.empty())
        Append(std::string(CRLF));
    Append("--" + FBoundary + std::string(CRLF));
}

void TMultipartPostRequest::AddTextField(const std::string& Parameter, const std::string& Value) {
    BeginPart();
    Append("Content-Disposition: form-data; name=\"" + Parameter + "\"" + std::string(CRLF) + std::string(CRLF));
    Append(Value);
}

void TMultipartPostRequest::AddFileField(const TBytes& FileStream, const std::string& Parameter, const std::string& Value,
                                         const std::string& ContentType) {
    BeginPart();
    Append("Content-Disposition: form-data; name=\"" + Parameter + "\"; filename=\"" + Value + "\"" + std::string(CRLF));
    Append("Content-Type: " + ContentType + std::string(CRLF) + std::string(CRLF));
    FData.insert(FData.end(), FileStream.begin(), FileStream.end());
}

void TMultipartPostRequest::FinalizeRequest() {
    // With no fields the body is two line breaks and the closing delimiter.
    if (FData.empty())
        Append(std::string(CRLF));
    Append(std::string(CRLF) + "--" + FBoundary + "--" + std::string(CRLF));
}

std::string TMultipartPostRequest::GetHeader() const {
    return "multipart/form-data; boundary=" + FBoundary;
}
