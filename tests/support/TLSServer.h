// HTTPS for the end-to-end tests: a certificate authority made for one test (the openssl program, keys and
// certificates in a temporary folder) and nginx serving a folder over HTTPS and HTTP/2 on a free loopback
// port, as a child in the foreground with its configuration, logs and temporary files in a temporary folder.
//
//     TTestCertificateAuthority Authority;
//     TServerCertificate Certificate = Authority.Issue({"IP:127.0.0.1", "DNS:localhost"});
//     TNginxServer Files(Folder, Certificate);
//     ASSERT_TRUE(Files.Running()) << Files.Log();
//     Defaults.CAFile = Authority.CAFile().string(); // the launcher trusts the test's authority
//     Sender.GET(Files.Address("/file.bin"));
#pragma once
#include "support/TestPaths.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// A server's certificate and its private key, both PEM files.
struct TServerCertificate {
    std::filesystem::path Certificate;
    std::filesystem::path Key;
    bool Valid() const { return !Certificate.empty(); }
};

class TTestCertificateAuthority {
public:
    TTestCertificateAuthority(); // Create: makes the authority's key and self-signed certificate
    TTestCertificateAuthority(const TTestCertificateAuthority&) = delete;
    TTestCertificateAuthority& operator=(const TTestCertificateAuthority&) = delete;

    bool Valid() const { return FValid; }
    // What openssl printed, for a failed creation or issue.
    std::string Log() const;
    // The authority's certificate: what the launcher's CAFile names to trust it.
    std::filesystem::path CAFile() const { return FDir.Path() / "ca.pem"; }
    // A server certificate signed by the authority for the subject alternative names given as openssl writes
    // them ("IP:127.0.0.1", "DNS:localhost"), valid from an hour ago for a day; not Valid when openssl failed.
    TServerCertificate Issue(const std::vector<std::string>& Names);

private:
    bool RunOpenSSL(const std::vector<std::string>& Arguments);
    // Whether the certificate's ECDSA signature carries r and s at the curve's full 32 bytes each.
    bool FullLengthSignature(const std::filesystem::path& Certificate);

    TTempDir FDir;
    bool FValid = false;
    int FIssued = 0;
};

// One request of the access log.
struct TNginxAccess {
    long long Connection = 0; // nginx's serial number of the connection that carried the request
    std::string Protocol;     // "HTTP/1.1", "HTTP/2.0"
    int Status = 0;
    std::string Path; // the request target
    long long BodyBytes = 0;
};

class TNginxServer {
public:
    // Serves the files below Root on https://127.0.0.1:PORT/ with Certificate; HTTP2 offers HTTP/2 through
    // ALPN beside HTTP/1.1. BytesPerSecond > 0 trickles every reply out at that rate. Waits until the port
    // accepts connections.
    TNginxServer(const std::filesystem::path& Root, const TServerCertificate& Certificate, bool HTTP2 = true,
                 long BytesPerSecond = 0);
    ~TNginxServer(); // Stop
    TNginxServer(const TNginxServer&) = delete;
    TNginxServer& operator=(const TNginxServer&) = delete;

    bool Running() const { return FProcess > 0; }
    void Stop();
    // nginx's error log (start-up failures, refused handshakes).
    std::string Log() const;

    int Port() const { return FPort; }
    std::string Address(const std::string& Path = {}) const; // "https://127.0.0.1:PORT" + Path
    // Every request served so far, in the order nginx logged them.
    std::vector<TNginxAccess> AccessLog() const;

private:
    TTempDir FDir;
    int FPort = 0;
    pid_t FProcess = 0;
};

// The nginx program: on PATH, else in the system's sbin folders; empty when it is not installed
// (scripts/install-deps.sh installs it).
std::string NginxProgram();
