/*
 * Windows side of the transport: sorts errno values into disk failure kinds and exports the
 * system's ROOT store as one PEM text.
 */
#include "transport/HTTPUtils.h"

#include <cerrno>

#include <windows.h>

#include <wincrypt.h>

DISK_WRITE_FAILURE DiskWriteFailureOf(int ErrorCode) {
    switch (ErrorCode) {
    case ENOSPC:
    case EFBIG:
        return DISK_WRITE_NO_SPACE;
    case EROFS:
    case EACCES:
    case EPERM:
        return DISK_WRITE_NOT_WRITABLE;
    default:
        return DISK_WRITE_OTHER;
    }
}

std::string SystemRootCertificates() {
    HCERTSTORE Store = CertOpenSystemStoreW(0, L"ROOT");
    if (Store == nullptr)
        return {};
    std::string Bundle;
    PCCERT_CONTEXT Certificate = nullptr;
    // Each call frees the context passed in, so a skipped certificate leaks nothing and the loop
    // ends with none held.
    while ((Certificate = CertEnumCertificatesInStore(Store, Certificate)) != nullptr) {
        DWORD Size = 0;
        const DWORD Flags = CRYPT_STRING_BASE64HEADER;
        if (!CryptBinaryToStringA(Certificate->pbCertEncoded, Certificate->cbCertEncoded, Flags, nullptr, &Size))
            continue;
        std::string Text(Size, '\0');
        if (!CryptBinaryToStringA(Certificate->pbCertEncoded, Certificate->cbCertEncoded, Flags, Text.data(), &Size))
            continue;
        // The sizing call counted the terminating zero, the converting call does not; without this
        // cut a zero byte would end up inside the bundle.
        Text.resize(Size);
        Bundle += Text;
    }
    CertCloseStore(Store, 0);
    return Bundle;
}
