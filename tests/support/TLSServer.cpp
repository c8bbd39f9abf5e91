#include "support/TLSServer.h"

#include "support/ChildProcess.h"
#include "support/LoopbackHTTPServer.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

// Program on PATH, then in Extra; empty when none is executable.
std::string FindProgram(const std::string& Name, const std::vector<std::string>& Extra = {}) {
    std::vector<std::string> Folders;
#ifdef _WIN32
    // Under Wine the programs are Linux ones, seen on the drive Z: and started by the runner of
    // ChildProcess_win32.cpp.
    for (const char* Folder : {"/usr/local/bin", "/usr/bin", "/bin"})
        Folders.push_back(std::string("Z:") + Folder);
    for (const std::string& Folder : Extra)
        Folders.push_back("Z:" + Folder);
    for (const std::string& Folder : Folders) {
        const std::filesystem::path Candidate = std::filesystem::path(Folder) / Name;
        std::error_code Error;
        if (std::filesystem::is_regular_file(Candidate, Error))
            return Candidate.string();
    }
    return {};
#else
    if (const char* Path = std::getenv("PATH")) {
        std::stringstream Stream(Path);
        for (std::string Folder; std::getline(Stream, Folder, ':');)
            if (!Folder.empty())
                Folders.push_back(Folder);
    }
    Folders.insert(Folders.end(), Extra.begin(), Extra.end());
    for (const std::string& Folder : Folders) {
        const std::filesystem::path Candidate = std::filesystem::path(Folder) / Name;
        if (access(Candidate.c_str(), X_OK) == 0)
            return Candidate.string();
    }
    return {};
#endif
}

// One DER element starting at Position: its tag and where its contents begin and end; false when malformed.
struct TDERElement {
    unsigned char Tag = 0;
    std::size_t Begin = 0, End = 0;
};

bool ReadDERElement(const std::string& Data, std::size_t Position, std::size_t Limit, TDERElement& Element) {
    if (Position + 2 > Limit || Limit > Data.size())
        return false;
    std::size_t Length = static_cast<unsigned char>(Data[Position + 1]);
    std::size_t Begin = Position + 2;
    if (Length & 0x80) {
        const std::size_t Bytes = Length & 0x7f;
        if (Bytes == 0 || Bytes > 4 || Begin + Bytes > Limit)
            return false;
        Length = 0;
        for (std::size_t Index = 0; Index < Bytes; ++Index)
            Length = (Length << 8) | static_cast<unsigned char>(Data[Begin + Index]);
        Begin += Bytes;
    }
    if (Begin + Length > Limit)
        return false;
    Element = {static_cast<unsigned char>(Data[Position]), Begin, Begin + Length};
    return true;
}

} // namespace

std::string NginxProgram() {
    return FindProgram("nginx", {"/usr/sbin", "/usr/local/sbin"});
}

TTestCertificateAuthority::TTestCertificateAuthority() {
    // An EC key: made in milliseconds, where RSA takes a noticeable part of a second.
    for (int Attempt = 0; Attempt < 16 && !FValid; ++Attempt)
        FValid = RunOpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                             (FDir.Path() / "ca.key").string(), "-out", CAFile().string(), "-days", "2", "-subj",
                             "/CN=Quarnel test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"}) &&
                 FullLengthSignature(CAFile());
}

// Wine's certificate chain check now and then refuses a valid test certificate as "signature not valid"
// (CertGetCertificateChain, error 0x8). The suspect is an ECDSA signature whose r or s is shorter than the
// curve's 32 bytes (about one signature in 128), which its check does not pad. Such a certificate is made
// again, on every system alike, so no run of the tests depends on that chance.
bool TTestCertificateAuthority::FullLengthSignature(const std::filesystem::path& Certificate) {
    const auto DER = FDir.Path() / "signature-check.der";
    if (!RunOpenSSL({"x509", "-in", Certificate.string(), "-outform", "DER", "-out", DER.string()}))
        return false;
    std::ifstream In(DER, std::ios::binary);
    const std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }, and the bit
    // string holds ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }.
    TDERElement Whole, Signed, Algorithm, Bits, Value, R, S;
    if (!ReadDERElement(Data, 0, Data.size(), Whole) || !ReadDERElement(Data, Whole.Begin, Whole.End, Signed) ||
        !ReadDERElement(Data, Signed.End, Whole.End, Algorithm) || !ReadDERElement(Data, Algorithm.End, Whole.End, Bits) ||
        Bits.Tag != 0x03 || !ReadDERElement(Data, Bits.Begin + 1, Bits.End, Value) ||
        !ReadDERElement(Data, Value.Begin, Value.End, R) || !ReadDERElement(Data, R.End, Value.End, S))
        return false;
    // 32 bytes, or 33 where a zero byte keeps a set top bit from reading as a sign.
    auto Full = [&Data](const TDERElement& Integer) {
        const std::size_t Length = Integer.End - Integer.Begin;
        return Integer.Tag == 0x02 && (Length == 32 || (Length == 33 && Data[Integer.Begin] == 0));
    };
    return Full(R) && Full(S);
}

std::string TTestCertificateAuthority::Log() const {
    return ReadFileText(FDir.Path() / "openssl.log");
}

bool TTestCertificateAuthority::RunOpenSSL(const std::vector<std::string>& Arguments) {
    const std::string OpenSSL = FindProgram("openssl");
    if (OpenSSL.empty())
        return false;
    std::vector<std::string> Words = {OpenSSL};
    Words.insert(Words.end(), Arguments.begin(), Arguments.end());
    const std::string LogPath = (FDir.Path() / "openssl.log").string();
    return WaitChild(SpawnChild(Words, {}, LogPath, LogPath, true), LogPath, LogPath).Exit == 0;
}

TServerCertificate TTestCertificateAuthority::Issue(const std::vector<std::string>& Names) {
    if (!FValid)
        return {};
    const std::string Stem = "server-" + std::to_string(++FIssued);
    const auto Key = FDir.Path() / (Stem + ".key");
    const auto Request = FDir.Path() / (Stem + ".csr");
    const auto Certificate = FDir.Path() / (Stem + ".pem");
    std::string AltNames;
    for (const std::string& Name : Names)
        AltNames += (AltNames.empty() ? "" : ",") + Name;
    const auto Extensions = FDir.Write(Stem + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                                      "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                                                          AltNames + "\n");
    if (!RunOpenSSL({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     Key.string(), "-out", Request.string(), "-subj", "/CN=Quarnel test server"}))
        return {};
    for (int Attempt = 0; Attempt < 16; ++Attempt) {
        if (!RunOpenSSL({"x509", "-req", "-in", Request.string(), "-CA", CAFile().string(), "-CAkey",
                         (FDir.Path() / "ca.key").string(), "-CAcreateserial", "-days", "1", "-extfile", Extensions.string(),
                         "-out", Certificate.string()}))
            return {};
        if (FullLengthSignature(Certificate))
            return {Certificate, Key};
    }
    return {};
}

TNginxServer::TNginxServer(const std::filesystem::path& Root, const TServerCertificate& Certificate, bool HTTP2,
                           long BytesPerSecond) {
    const std::string Nginx = NginxProgram();
    if (Nginx.empty() || !Certificate.Valid())
        return;
    const std::filesystem::path Prefix = FDir.Path();
    std::filesystem::create_directories(Prefix / "tmp");
    for (int Attempt = 0; Attempt < 5 && FProcess == 0; ++Attempt) {
        FPort = FreeLoopbackPort();
        std::ostringstream Config;
#ifdef _WIN32
        // Which user the runner's nginx runs as is not known here; as any other user it only warns.
        Config << "user root;\n";
#else
        if (geteuid() == 0)
            Config << "user root;\n"; // the served folder is a private temporary one
#endif
        Config << "worker_processes 1;\n"
               << "daemon off;\n"
               << "pid " << PathForLinuxProgram(Prefix / "nginx.pid") << ";\n"
               << "error_log " << PathForLinuxProgram(Prefix / "error.log") << " info;\n"
               << "events { worker_connections 256; }\n"
               << "http {\n"
               << "  log_format requests '$connection $server_protocol $status $request_uri $body_bytes_sent';\n"
               << "  access_log " << PathForLinuxProgram(Prefix / "access.log") << " requests;\n"
               << "  default_type application/octet-stream;\n"
               << "  keepalive_requests 100000;\n";
        for (const char* Kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            Config << "  " << Kind << "_temp_path " << PathForLinuxProgram(Prefix / "tmp" / Kind) << ";\n";
        Config << "  server {\n"
               << "    listen 127.0.0.1:" << FPort << " ssl" << (HTTP2 ? " http2" : "") << ";\n"
               << "    ssl_certificate " << PathForLinuxProgram(Certificate.Certificate) << ";\n"
               << "    ssl_certificate_key " << PathForLinuxProgram(Certificate.Key) << ";\n"
               << "    root " << PathForLinuxProgram(Root) << ";\n"
               << "    limit_rate " << std::max(BytesPerSecond, 0L) << ";\n"
               << "  }\n"
               << "}\n";
        const auto ConfigPath = FDir.Write("nginx.conf", Config.str());
        const std::string LogPath = (Prefix / "nginx.out").string();
        const pid_t Process =
            SpawnChild({Nginx, "-e", (Prefix / "error.log").string(), "-p", Prefix.string(), "-c", ConfigPath.string()}, {},
                       LogPath, LogPath, true);
        if (Process == 0)
            return;
        for (int Wait = 0; Wait < 200; ++Wait) {
            if (LoopbackPortAccepts(FPort)) {
                FProcess = Process;
                break;
            }
            if (!ChildRunning(Process))
                break; // it ended: most likely the port was taken meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (FProcess == 0 && ChildRunning(Process))
            StopChild(Process);
    }
}

TNginxServer::~TNginxServer() {
    Stop();
}

void TNginxServer::Stop() {
    if (FProcess <= 0)
        return;
    StopChild(FProcess); // the master stops its worker before it ends
    FProcess = 0;
}

std::string TNginxServer::Log() const {
    return ReadFileText(FDir.Path() / "nginx.out") + ReadFileText(FDir.Path() / "error.log");
}

std::string TNginxServer::Address(const std::string& Path) const {
    return "https://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::vector<TNginxAccess> TNginxServer::AccessLog() const {
    std::vector<TNginxAccess> Entries;
    std::istringstream Lines(ReadFileText(FDir.Path() / "access.log"));
    for (std::string Line; std::getline(Lines, Line);) {
        std::istringstream Fields(Line);
        TNginxAccess Entry;
        if (Fields >> Entry.Connection >> Entry.Protocol >> Entry.Status >> Entry.Path >> Entry.BodyBytes)
            Entries.push_back(Entry);
    }
    return Entries;
}
