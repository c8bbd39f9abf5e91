// The skin upload's body for any login: its parts must keep their shape whatever the login holds, and the
// file part's header must stay one line with the name inside its quotation marks.
#include "skins/SkinSystem.h"
#include "transport/MultipartPostRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Login(reinterpret_cast<const char*>(Data), Size);
    const std::string Name = UploadFileName(Login);
    TMultipartPostRequest Body;
    Body.AddTextField("action", "setup");
    Body.AddFileField(TBytes{0x89, 'P', 'N', 'G'}, "image", Name, "image/png");
    Body.FinalizeRequest();

    const std::string Header = "Content-Disposition: form-data; name=\"image\"; filename=\"";
    const std::string Text(Body.Data().begin(), Body.Data().end());
    const std::size_t Start = Text.find(Header);
    if (Start == std::string::npos)
        std::abort();
    const std::size_t NameStart = Start + Header.size();
    const std::size_t LineEnd = Text.find("\r\n", NameStart);
    // The line ends right after the closing quotation mark, and the name holds no quotation mark, backslash
    // or control character that a reader of the header would take for its end.
    if (LineEnd == std::string::npos || LineEnd != NameStart + Name.size() + 1 || Text[LineEnd - 1] != '"')
        std::abort();
    for (const char Character : Name)
        if (Character == '"' || Character == '\\' || static_cast<unsigned char>(Character) < 0x20 || Character == 0x7F)
            std::abort();
    const std::string TypeLine = "\r\nContent-Type: image/png\r\n";
    if (Text.compare(LineEnd, TypeLine.size(), TypeLine) != 0)
        std::abort();
    if (Body.GetHeader().find_first_of("\r\n") != std::string::npos)
        std::abort();
    return 0;
}
