// A multipart/form-data request body built in memory, field by field (the skin upload). The finished
// object is the body handed to the sender's POST, and GetHeader() its content type.
#pragma once
#include "util/Bytes.h"

#include <string>

class TMultipartPostRequest {
public:
    TMultipartPostRequest(); // Create: empty body, the default boundary

    // Field names, file names and values go out as they are: no quoting, no escaping. Callers pass only
    // texts of their own (fixed field names, a file name without quotation marks or line breaks).
    void AddTextField(const std::string& Parameter, const std::string& Value);
    // Copies the whole of FileStream.
    void AddFileField(const TBytes& FileStream, const std::string& Parameter, const std::string& Value,
                      const std::string& ContentType);
    void FinalizeRequest();
    std::string GetHeader() const; // "multipart/form-data; boundary=" + Boundary

    const std::string& Boundary() const { return FBoundary; }
    void SetBoundary(const std::string& Boundary) { FBoundary = Boundary; }
    const TBytes& Data() const { return FData; } // the body

    // 60 ASCII letters and digits; the content is never searched for it.
    static const char* const DefaultBoundary;

private:
    void Append(const std::string& Text);
    void BeginPart(); // the line break that ends the previous part, then the delimiter line

    std::string FBoundary;
    TBytes FData;
};
