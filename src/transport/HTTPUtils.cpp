#include "transport/HTTPUtils.h"

#include "transport/TransferBasics.h"
#include "util/StringsAPI.h"

#include <curl/curl.h>
#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>

namespace {

void InitCurlOnce() {
    static std::once_flag Once;
    std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Characters that must not stand raw in an address; each goes out as "%" and two uppercase hex digits.
// "%" itself is not among them, so an address that is already encoded stays as it is.
constexpr std::string_view EncodedCharacters = " !\"#$'()*+,;<>@[\\]^`{|}~";

// Set once at start-up, read by every request.
std::mutex DefaultsLock;
THTTPSenderDefaults SenderDefaults; // guarded by DefaultsLock

std::string TrimSpaces(const std::string& Text) {
    const auto First = Text.find_first_not_of(' ');
    if (First == std::string::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

std::filesystem::path PathOfUTF8(const std::string& Text) {
    return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
}

#ifndef _WIN32
// The certificates every TLS connection trusts: the system's certificate store and the extra CA file, loaded
// once per CA file name and shared by all connections of the process. libcurl would load the system bundle
// again for every new connection, which takes OpenSSL 3 tens of milliseconds (and serialises parallel
// handshakes on its locks). An extra file that cannot be read leaves the system store alone in charge.
// Returns a reference the caller releases with X509_STORE_free; null when no store could be made.
X509_STORE* SharedTrustStore(CURL* Handle, const std::string& CAFile) {
    static std::mutex Lock;
    static std::string CachedFile;
    static X509_STORE* Cached = nullptr;
    std::lock_guard Guard(Lock);
    if (!Cached || CachedFile != CAFile) {
        X509_STORE* Store = X509_STORE_new();
        if (!Store)
            return nullptr;
        // libcurl's own defaults first, as it would load them, then OpenSSL's.
        const char* SystemFile = nullptr;
        const char* SystemFolder = nullptr;
        curl_easy_getinfo(Handle, CURLINFO_CAINFO, &SystemFile);
        curl_easy_getinfo(Handle, CURLINFO_CAPATH, &SystemFolder);
        if (!SystemFile || X509_STORE_load_file(Store, SystemFile) != 1)
            X509_STORE_set_default_paths(Store);
        if (SystemFolder)
            X509_STORE_load_path(Store, SystemFolder);
        if (!CAFile.empty()) {
            const std::filesystem::path Path = PathOfUTF8(CAFile);
            std::error_code Error;
            if (std::filesystem::is_regular_file(Path, Error))
                X509_STORE_load_file(Store, Path.string().c_str());
        }
        ERR_clear_error(); // a file that did not load leaves nothing behind for the next TLS call to trip on
        X509_STORE_free(Cached);
        Cached = Store;
        CachedFile = CAFile;
    }
    X509_STORE_up_ref(Cached);
    return Cached;
}

// libcurl's hook into each new OpenSSL context: the connection verifies against the shared store.
CURLcode InstallTrustStore(CURL*, void* Context, void* Store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(Context), static_cast<X509_STORE*>(Store));
    return CURLE_OK;
}
#endif

std::string ReadWholeFile(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        return {};
    std::ostringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
}

#ifndef _WIN32
// The bundle libcurl's TLS library trusts when libcurl names none.
const char* DefaultCertificateFile() {
    return X509_get_default_cert_file();
}
#endif

// Where libcurl runs on a TLS library other than OpenSSL and takes no shared store: the system bundle
// followed by the extra file as one PEM blob (libcurl's CA file option would replace the system bundle).
// Read once per CA file name; an unreadable extra file leaves the system store alone in charge.
std::string TrustedCertificates(CURL* Handle, const std::string& CAFile) {
    static std::mutex Lock;
    static std::string CachedFile;
    static std::string CachedBundle;
    std::lock_guard Guard(Lock);
    if (CachedFile == CAFile)
        return CachedBundle;
    const std::string Extra = ReadWholeFile(PathOfUTF8(CAFile));
    std::string Bundle;
    if (!Extra.empty()) {
#ifdef _WIN32
        // Schannel's system store is no file: its roots are written out.
        (void)Handle;
        Bundle = SystemRootCertificates();
#else
        const char* SystemFile = nullptr;
        if (curl_easy_getinfo(Handle, CURLINFO_CAINFO, &SystemFile) != CURLE_OK || !SystemFile)
            SystemFile = DefaultCertificateFile();
        if (SystemFile != nullptr)
            Bundle = ReadWholeFile(SystemFile);
#endif
        if (!Bundle.empty() && Bundle.back() != '\n')
            Bundle += '\n';
        Bundle += Extra;
    }
    CachedFile = CAFile;
    CachedBundle = Bundle;
    return Bundle;
}

// Inflates a gzip or zlib body (the header is detected); concatenated gzip members are joined. False for
// anything that is not a complete compressed stream.
// False, Output empty, for a damaged stream and for one that inflates past Limit bytes.
bool InflateBody(const TBytes& Input, TBytes& Output, std::size_t Limit) {
    Output.clear();
    if (Input.empty())
        return true;
    z_stream Stream{};
    if (inflateInit2(&Stream, 15 + 32) != Z_OK)
        return false;
    std::size_t Consumed = 0;
    bool Ended = false;
    int Result = Z_OK;
    constexpr std::size_t Step = 64 * 1024;
    while (true) {
        if (Stream.avail_in == 0 && Consumed < Input.size()) {
            const std::size_t Piece = std::min<std::size_t>(Input.size() - Consumed, UINT_MAX);
            Stream.next_in = const_cast<Bytef*>(Input.data() + Consumed);
            Stream.avail_in = static_cast<uInt>(Piece);
            Consumed += Piece;
        }
        const std::size_t Filled = Output.size();
        Output.resize(Filled + Step);
        Stream.next_out = Output.data() + Filled;
        Stream.avail_out = static_cast<uInt>(Step);
        Result = inflate(&Stream, Z_NO_FLUSH);
        Output.resize(Filled + (Step - Stream.avail_out));
        if (Output.size() > Limit)
            break;
        if (Result == Z_STREAM_END) {
            if (Stream.avail_in == 0 && Consumed == Input.size()) {
                Ended = true;
                break;
            }
            if (inflateReset(&Stream) != Z_OK)
                break;
            continue;
        }
        if (Result == Z_BUF_ERROR && Stream.avail_in == 0 && Consumed == Input.size())
            break; // the input ended inside the stream
        if (Result != Z_OK && Result != Z_BUF_ERROR)
            break;
    }
    inflateEnd(&Stream);
    if (!Ended)
        Output.clear();
    return Ended;
}

std::string TemporaryNameSuffix() {
    thread_local std::mt19937_64 Generator{std::random_device{}()};
    static constexpr char Digits[] = "0123456789abcdef";
    std::string Suffix = ".part-";
    auto Value = Generator();
    for (int Index = 0; Index < 16; ++Index, Value >>= 4)
        Suffix += Digits[Value & 15];
    return Suffix;
}

} // namespace

std::string CertificateProblemOf(CURL* Handle, CURLcode Result, const char* ErrorText) {
    if (!ErrorText)
        ErrorText = "";
    switch (Result) {
    case CURLE_PEER_FAILED_VERIFICATION:
        break;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
        return "не удалось прочитать файл доверенных сертификатов";
    case CURLE_SSL_ISSUER_ERROR:
        return "сертификат выдан не тем центром сертификации";
    case CURLE_SSL_INVALIDCERTSTATUS:
        return "сертификат отозван или его статус не подтверждён";
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return "ключ сертификата не совпадает с ожидаемым";
    case CURLE_SSL_CERTPROBLEM:
        return "сертификат не может быть использован";
    default:
        return {};
    }
    // libcurl checks the names itself, after OpenSSL has verified the chain.
    if (std::strstr(ErrorText, "subject name") || std::strstr(ErrorText, "host name"))
        return "сертификат выдан для другого имени";
#ifndef _WIN32
    long Verdict = X509_V_OK;
    curl_easy_getinfo(Handle, CURLINFO_SSL_VERIFYRESULT, &Verdict);
    switch (Verdict) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "сертификат выдан неизвестным центром сертификации";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "срок действия сертификата истёк";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "срок действия сертификата ещё не начался";
    case X509_V_ERR_CERT_REVOKED:
        return "сертификат отозван";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "сертификат выдан для другого имени";
    default:
        break;
    }
#else
    // Schannel's verdicts reach the launcher only as libcurl's texts: its own checks (SEC_E_...) and, with a
    // CA file, libcurl's check of the chain (CERT_TRUST_...) and of the names.
    (void)Handle;
    const auto Says = [ErrorText](const char* Part) { return std::strstr(ErrorText, Part) != nullptr; };
    if (Says("CERT_TRUST_IS_UNTRUSTED_ROOT") || Says("CERT_TRUST_IS_PARTIAL_CHAIN") || Says("SEC_E_UNTRUSTED_ROOT"))
        return "сертификат выдан неизвестным центром сертификации";
    if (Says("SEC_E_CERT_EXPIRED"))
        return "срок действия сертификата истёк";
    if (Says("CERT_TRUST_IS_REVOKED"))
        return "сертификат отозван";
    if (Says("match connection hostname") || Says("SEC_E_WRONG_PRINCIPAL"))
        return "сертификат выдан для другого имени";
#endif
    const std::string Detail = *ErrorText ? ErrorText : curl_easy_strerror(Result);
    return "сертификат не прошёл проверку (" + Detail + ")";
}

std::string CertificateFailureText(const std::string& Address, const std::string& Problem) {
    std::string Host = Address;
    if (CURLU* Parsed = curl_url()) {
        char* Part = nullptr;
        if (curl_url_set(Parsed, CURLUPART_URL, Address.c_str(), 0) == CURLUE_OK &&
            curl_url_get(Parsed, CURLUPART_HOST, &Part, 0) == CURLUE_OK && Part)
            Host = Part;
        curl_free(Part);
        curl_url_cleanup(Parsed);
    }
    return "Не удалось проверить сертификат сервера " + Host + ": " + Problem + ".";
}

struct THTTPSenderCallbacks {
    static std::size_t Write(char* Data, std::size_t Size, std::size_t Count, void* UserData) {
        const std::size_t Bytes = Size * Count;
        // Any other count than Bytes makes libcurl end the transfer with an error.
        return static_cast<THTTPSender*>(UserData)->ReceiveBlock(Data, Bytes) ? Bytes : 0;
    }
    static std::size_t Header(char* Data, std::size_t Size, std::size_t Count, void* UserData) {
        const std::size_t Bytes = Size * Count;
        try {
            static_cast<THTTPSender*>(UserData)->ReceiveHeaderLine(Data, Bytes);
        } catch (...) {
            return 0;
        }
        return Bytes;
    }
    static int Progress(void* UserData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<THTTPSender*>(UserData)->FAbortRequested.load() ? 1 : 0;
    }
};

void THTTPSender::TCurlDeleter::operator()(void* Handle) const {
    curl_easy_cleanup(static_cast<CURL*>(Handle));
}

THTTPSender::THTTPSender() {
    const THTTPSenderDefaults Shared = Defaults();
    FTimeout = Shared.Timeout;
    FMaxReplySize = Shared.MaxReplySize;
    InitCurlOnce();
    FHTTPSend.reset(curl_easy_init());
    Clear();
}

THTTPSender::~THTTPSender() {
    Clear();
}

void THTTPSender::Clear() {
    if (FHTTPSend)
        curl_easy_reset(static_cast<CURL*>(FHTTPSend.get())); // options only: live connections stay cached
    FDocument = TBytes();
    FHeaders.clear();
    FOnDownload = nullptr;
    FDownloadInfo = TDownloadInfo();
    FStatus = false;
    FStatusLineSeen = false;
    FStatusCode = 0;
    FStatusString.clear();
    FErrorText.clear();
    FCertificateProblem.clear();
    FPartialSaving = false;
    if (FileHandle.is_open())
        FileHandle.close();
    FWriteFailed = false;
    FReplyTooLarge = false;
    FDiskFailure = DISK_WRITE_OK;
    FDiskErrorText.clear();
    FCallbackFailed = false;
    FAbortRequested.store(false);
}

void THTTPSender::NoteDiskFailure(int ErrorCode) {
    FDiskFailure = DiskWriteFailureOf(ErrorCode);
    FDiskErrorText = ErrorCode != 0 ? ": " + std::generic_category().message(ErrorCode) : std::string();
}

std::string THTTPSender::PrepareAddress(const std::string& Address) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    const std::string Normalized = NormalizeSlashes(Address, true);
    std::string Prepared;
    Prepared.reserve(Normalized.size());
    for (const char Character : Normalized) {
        if (EncodedCharacters.find(Character) == std::string_view::npos) {
            Prepared += Character;
            continue;
        }
        const auto Code = static_cast<unsigned char>(Character);
        Prepared += '%';
        Prepared += Hex[Code >> 4];
        Prepared += Hex[Code & 15];
    }
    return Prepared;
}

std::string THTTPSender::HeaderValue(const std::string& Name) const {
    const std::string Wanted = LowerCaseASCII(Name);
    for (const std::string& Line : FHeaders) {
        const auto Equals = Line.find('=');
        if (Equals != std::string::npos && LowerCaseASCII(TrimSpaces(Line.substr(0, Equals))) == Wanted)
            return TrimSpaces(Line.substr(Equals + 1));
    }
    return {};
}

bool THTTPSender::ReceiveBlock(const char* Data, std::size_t Size) {
    if (FAbortRequested.load())
        return false;
    try {
        if (FPartialSaving) {
            errno = 0;
            FileHandle.write(Data, static_cast<std::streamsize>(Size));
            if (!FileHandle) {
                NoteDiskFailure(errno);
                FWriteFailed = true;
                return false;
            }
        } else {
            if (Size > FMaxReplySize - FDocument.size()) {
                FReplyTooLarge = true;
                return false;
            }
            FDocument.insert(FDocument.end(), reinterpret_cast<const std::uint8_t*>(Data),
                             reinterpret_cast<const std::uint8_t*>(Data) + Size);
        }
    } catch (...) { // out of memory for the body
        FWriteFailed = true;
        return false;
    }
    curl_off_t Announced = -1;
    curl_easy_getinfo(static_cast<CURL*>(FHTTPSend.get()), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Announced);
    FDownloadInfo.FileSize = Announced > 0 ? Announced : 0;
    FDownloadInfo.TickDownloaded = static_cast<std::int32_t>(std::min<std::size_t>(Size, INT32_MAX));
    FDownloadInfo.BytesDownloaded += static_cast<std::int64_t>(Size);
    if (FOnDownload) {
        try {
            FOnDownload(FDownloadInfo);
        } catch (...) {
            FCallbackFailed = true;
        }
    }
    FDownloadInfo.TickDownloaded = 0;
    // The callback may have asked to stop; do it now rather than at the next block.
    return !FCallbackFailed && !FAbortRequested.load();
}

void THTTPSender::ReceiveHeaderLine(const char* Data, std::size_t Size) {
    std::string Line(Data, Size);
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    if (Line.empty())
        return;
    // A status line starts the header block of a reply; an interim 1xx reply is followed by the real one.
    const bool ExpectingStatus = !FStatusLineSeen || (FStatusCode >= 100 && FStatusCode < 200);
    if (ExpectingStatus && Line.compare(0, 5, "HTTP/") == 0) {
        FHeaders.clear();
        FStatusLineSeen = true;
        FStatusCode = 0;
        FStatusString.clear();
        const auto CodeStart = Line.find(' ');
        if (CodeStart == std::string::npos)
            return;
        const auto CodeEnd = Line.find(' ', CodeStart + 1);
        const std::string Code =
            Line.substr(CodeStart + 1, CodeEnd == std::string::npos ? std::string::npos : CodeEnd - CodeStart - 1);
        if (Code.size() == 3 && std::all_of(Code.begin(), Code.end(), [](char C) { return C >= '0' && C <= '9'; }))
            FStatusCode = std::stoi(Code);
        if (CodeEnd != std::string::npos)
            FStatusString = TrimSpaces(Line.substr(CodeEnd + 1));
        return;
    }
    const auto Colon = Line.find(':');
    const auto Equals = Line.find('=');
    if (Colon != std::string::npos && (Equals == std::string::npos || Equals > Colon))
        Line[Colon] = '=';
    FHeaders.push_back(std::move(Line));
}

bool THTTPSender::Perform(TMethod Method, const std::string& Host, const TBytes* Body) {
    CURL* Handle = static_cast<CURL*>(FHTTPSend.get());
    if (!Handle) {
        FErrorText = "the HTTP client could not be created";
        return false;
    }
    curl_easy_reset(Handle);
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> HeaderLines(nullptr, &curl_slist_free_all);
    auto AddHeader = [&HeaderLines](const std::string& Line) {
        if (curl_slist* Grown = curl_slist_append(HeaderLines.get(), Line.c_str())) {
            HeaderLines.release();
            HeaderLines.reset(Grown);
        }
    };

    const std::string Address = PrepareAddress(Host);
    // Held until the request has ended: its connections verify against it.
    const TTrustedStoreHold TrustedStore = ApplyTransferBasics(Handle, Address);
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, ErrorBuffer);
    curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, &THTTPSenderCallbacks::Write);
    curl_easy_setopt(Handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(Handle, CURLOPT_HEADERFUNCTION, &THTTPSenderCallbacks::Header);
    curl_easy_setopt(Handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(Handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(Handle, CURLOPT_XFERINFOFUNCTION, &THTTPSenderCallbacks::Progress);
    curl_easy_setopt(Handle, CURLOPT_XFERINFODATA, this);

    if (FTimeout > 0) {
        curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeout));
        if (Method == TMethod::Post) {
            curl_easy_setopt(Handle, CURLOPT_TIMEOUT_MS, static_cast<long>(FTimeout));
        } else {
            // Below one byte per second for the whole time-out counts as a stalled transfer.
            curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>((FTimeout + 999) / 1000));
        }
    }

    if (FUseGZip)
        AddHeader("Accept-Encoding: gzip");
    if (Method == TMethod::Post) {
        AddHeader("Content-Type: " + FMimeType);
        AddHeader("Expect:"); // no 100-continue round trip before the body
        static const char EmptyBody[] = "";
        // A null body would make libcurl read the body from standard input.
        const char* Data = Body && !Body->empty() ? reinterpret_cast<const char*>(Body->data()) : EmptyBody;
        curl_easy_setopt(Handle, CURLOPT_POST, 1L);
        curl_easy_setopt(Handle, CURLOPT_POSTFIELDS, Data);
        curl_easy_setopt(Handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body ? Body->size() : 0));
    } else {
        curl_easy_setopt(Handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, HeaderLines.get());

    const CURLcode Result = curl_easy_perform(Handle);

    // Nothing set for this request may outlive its locals.
    curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_off_t Announced = -1;
    if (curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Announced) == CURLE_OK && Announced > 0)
        FDownloadInfo.FileSize = Announced;

    // Our own callbacks stop a transfer by returning an error to libcurl; name the reason they had.
    const bool StoppedByUs = Result == CURLE_ABORTED_BY_CALLBACK || Result == CURLE_WRITE_ERROR;
    if (FCallbackFailed)
        FErrorText = "the progress callback failed";
    else if (FReplyTooLarge)
        FErrorText = "the reply is larger than " + std::to_string(FMaxReplySize) + " bytes";
    else if (FWriteFailed)
        FErrorText = "the reply body could not be stored" + FDiskErrorText;
    else if (FAbortRequested.load() && (StoppedByUs || Result == CURLE_OK))
        FErrorText = "the request was aborted";
    else if (Result != CURLE_OK) {
        FErrorText = DescribeTransferFailure(Result, ErrorBuffer);
        FCertificateProblem = CertificateProblemOf(Handle, Result, ErrorBuffer);
    } else if (!FStatusLineSeen)
        FErrorText = "no status line was received";
    return FErrorText.empty();
}

void THTTPSender::DecodeReply() {
    if (!FStatus || HeaderValue("Content-Encoding") != "gzip")
        return;
    TBytes Inflated;
    if (!InflateBody(FDocument, Inflated, FMaxReplySize)) {
        FStatus = false;
        FErrorText = "the reply is marked gzip but cannot be inflated within " + std::to_string(FMaxReplySize) + " bytes";
        return;
    }
    FDocument = std::move(Inflated);
}

void THTTPSender::FillResponse(TBytes* Response) const {
    if (!Response)
        return;
    if (FStatus)
        *Response = FDocument;
    else
        Response->clear();
}

// POST and GET: one request, the reply decoded, then the caller's response filled. Nothing escapes.
bool THTTPSender::Request(TMethod Method, const std::string& Host, const TBytes* Body, TBytes* Response) {
    try {
        Clear();
        FStatus = Perform(Method, Host, Body);
        DecodeReply();
    } catch (...) {
        FStatus = false;
    }
    try {
        FillResponse(Response);
    } catch (...) {
        FStatus = false;
    }
    return FStatus;
}

bool THTTPSender::POST(const std::string& Host, const TBytes& Request, TBytes* Response) {
    return this->Request(TMethod::Post, Host, &Request, Response);
}

bool THTTPSender::POST(const std::string& Host, const std::string& Request, TBytes* Response) {
    TBytes Body;
    try {
        Body = BytesOf(Request);
    } catch (...) {
        Clear();
        FillResponse(Response);
        return false;
    }
    return POST(Host, Body, Response);
}

bool THTTPSender::GET(const std::string& Host, TBytes* Response) {
    return Request(TMethod::Get, Host, nullptr, Response);
}

bool THTTPSender::FinishDownload() {
    const bool Successful = IsSuccessfulStatus();
    if (FOnDownload) {
        FDownloadInfo.IsDownloaded = true;
        FDownloadInfo.TickDownloaded = 0;
        try {
            FOnDownload(FDownloadInfo);
        } catch (...) {
        }
    }
    return Successful;
}

bool THTTPSender::DownloadFile(const std::string& Host, const TOnDownload& OnDownload) {
    try {
        Clear();
        FOnDownload = OnDownload;
        FDownloadInfo.Link = Host;
        FStatus = Perform(TMethod::Download, Host, nullptr);
    } catch (...) {
        FStatus = false;
    }
    return FinishDownload();
}

bool THTTPSender::DownloadFile(const std::string& Host, const std::string& Destination, const TOnDownload& OnDownload,
                               bool PartialSaving) {
    namespace fs = std::filesystem;
    fs::path Temporary;
    try {
        Clear();
        FOnDownload = OnDownload;
        FDownloadInfo.Link = Host;
        FDownloadInfo.Destination = Destination;
        FPartialSaving = PartialSaving;

        const fs::path Target = PathOfUTF8(Destination);
        std::error_code Error;
        if (Destination.empty() || !Target.has_filename()) {
            FErrorText = "no destination file was given";
        } else if (Target.has_parent_path() && !fs::create_directories(Target.parent_path(), Error) && Error) {
            NoteDiskFailure(Error.value());
            FErrorText = "the destination folder cannot be created: " + Error.message();
        } else {
            Temporary = Target;
            Temporary += TemporaryNameSuffix();
            if (PartialSaving) {
                errno = 0;
                FileHandle.open(Temporary, std::ios::binary | std::ios::trunc);
                if (!FileHandle.is_open()) {
                    NoteDiskFailure(errno);
                    FErrorText = "the temporary file cannot be created" + FDiskErrorText;
                }
            }
        }
        if (FErrorText.empty()) {
            FStatus = Perform(TMethod::Download, Host, nullptr);
            if (PartialSaving) {
                errno = 0;
                FileHandle.close();
                if (FileHandle.fail() && FStatus) {
                    NoteDiskFailure(errno);
                    FStatus = false;
                    FErrorText = "the temporary file cannot be written" + FDiskErrorText;
                }
            } else if (FStatus) {
                errno = 0;
                std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
                Out.write(reinterpret_cast<const char*>(FDocument.data()), static_cast<std::streamsize>(FDocument.size()));
                Out.close();
                if (Out.fail()) {
                    NoteDiskFailure(errno);
                    FStatus = false;
                    FErrorText = "the temporary file cannot be written" + FDiskErrorText;
                }
            }
            if (FStatus) {
                fs::rename(Temporary, Target, Error);
                if (Error) {
                    NoteDiskFailure(Error.value());
                    FStatus = false;
                    FErrorText = "the destination cannot be replaced: " + Error.message();
                }
            }
        }
    } catch (...) {
        FStatus = false;
    }
    if (FileHandle.is_open())
        FileHandle.close();
    if (!FStatus && !Temporary.empty()) {
        std::error_code Ignored;
        fs::remove(Temporary, Ignored);
    }
    return FinishDownload();
}

void THTTPSender::SetDefaults(const THTTPSenderDefaults& Defaults) {
    std::lock_guard Guard(DefaultsLock);
    SenderDefaults = Defaults;
}

THTTPSenderDefaults THTTPSender::Defaults() {
    std::lock_guard Guard(DefaultsLock);
    return SenderDefaults;
}

CURLSH* SharedSessionCache() {
    // One lock per kind of shared data; libcurl asks for them from whichever thread runs a transfer.
    static std::mutex Locks[CURL_LOCK_DATA_LAST];
    static CURLSH* const Share = [] {
        InitCurlOnce();
        CURLSH* Created = curl_share_init();
        if (!Created)
            return Created;
        curl_share_setopt(
            Created, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data Data, curl_lock_access, void*) { Locks[Data].lock(); });
        curl_share_setopt(
            Created, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data Data, void*) { Locks[Data].unlock(); });
        curl_share_setopt(Created, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(Created, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return Created;
    }();
    return Share;
}

TTrustedStoreHold ApplyTransferBasics(CURL* Handle, const std::string& PreparedAddress) {
    const THTTPSenderDefaults Shared = THTTPSender::Defaults();
    curl_easy_setopt(Handle, CURLOPT_URL, PreparedAddress.c_str());
    curl_easy_setopt(Handle, CURLOPT_PATH_AS_IS, 1L); // the prepared path goes out exactly as it stands
    curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // HTTP/2 only where TLS negotiates it, so that every transfer to a CDN can be a stream of one
    // connection; plain http stays HTTP/1.1.
    curl_easy_setopt(Handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(Handle, CURLOPT_USERAGENT, Shared.UserAgent.c_str());
    curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
    // gzip replies are inflated by the sender, not by libcurl: libcurl 7.88 takes a gzip body cut off
    // mid-stream as complete, fails on concatenated members and would also decode encodings the launcher
    // never asked for. Downloads keep their bodies exactly as the lists describe them.
    curl_easy_setopt(Handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYHOST, 2L);

    // The shared store replaces libcurl's loading of the certificate files: the caller holds it for the
    // transfer, and the hook hands it to every new OpenSSL context. Where the hook is not available (a
    // libcurl built on another TLS library), the certificates go in as a blob, loaded again for each new
    // connection.
    // Plain http has no certificate to check (and no redirect leads it to TLS): the store is not even made.
    const bool Secure = LowerCaseASCII(PreparedAddress.substr(0, 6)) == "https:";
    if (!Secure)
        curl_easy_setopt(Handle, CURLOPT_SSL_CTX_FUNCTION, nullptr); // nothing of an earlier request's store
    TTrustedStoreHold Hold;
#ifndef _WIN32
    if (X509_STORE* Store = Secure ? SharedTrustStore(Handle, Shared.CAFile) : nullptr) {
        Hold.reset(Store, &X509_STORE_free);
        if (curl_easy_setopt(Handle, CURLOPT_SSL_CTX_FUNCTION, &InstallTrustStore) == CURLE_OK) {
            curl_easy_setopt(Handle, CURLOPT_SSL_CTX_DATA, Store);
            curl_easy_setopt(Handle, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(Handle, CURLOPT_CAPATH, nullptr);
            // libcurl would put its cached store of earlier connections in place of the shared one.
            curl_easy_setopt(Handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        } else {
            Hold.reset();
        }
    }
#endif
    if (Secure && !Hold && !Shared.CAFile.empty()) {
        curl_easy_setopt(Handle, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        const std::string Certificates = TrustedCertificates(Handle, Shared.CAFile);
        if (!Certificates.empty()) {
            curl_blob Blob{const_cast<char*>(Certificates.data()), Certificates.size(), CURL_BLOB_COPY};
            curl_easy_setopt(Handle, CURLOPT_CAINFO_BLOB, &Blob);
        }
    }
    if (CURLSH* Share = SharedSessionCache())
        curl_easy_setopt(Handle, CURLOPT_SHARE, Share);
    return Hold;
}

std::string DescribeTransferFailure(CURLcode Result, const char* ErrorBuffer) {
    return ErrorBuffer && ErrorBuffer[0] ? std::string(ErrorBuffer) : std::string(curl_easy_strerror(Result));
}
