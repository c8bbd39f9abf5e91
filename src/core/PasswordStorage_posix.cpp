#include "core/PasswordStorage.h"

#include "util/UnicodeText.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/stat.h>

// The sealed bytes are random, so the step from bytes to text must take every byte and give it back
// exactly. On POSIX the code page the launcher converts text to is UTF-8, and random bytes are not UTF-8:
// read "as UTF-8" they would lose bytes. The honest single-byte code page here is Latin-1, where byte n is
// the character U+00nn: every byte has a character, and the UTF-8 of those characters maps back one to one.
std::string SealedBytesAsText(const std::string& Bytes) {
    std::string Text;
    Text.reserve(Bytes.size() * 2);
    for (char Byte : Bytes)
        AppendUTF8(Text, static_cast<unsigned char>(Byte));
    return Text;
}

bool SealedBytesFromText(const std::string& Text, std::string& Bytes) {
    Bytes.clear();
    for (std::size_t At = 0; At < Text.size();) {
        char32_t Code = 0;
        std::size_t Length = 0;
        if (!DecodeUTF8(Text, At, Code, Length) || Code > 0xFF)
            return false;
        Bytes += static_cast<char>(Code);
        At += Length;
    }
    return true;
}

// The code page of the launcher's text is UTF-8 here: the password is sealed as it is.
std::string SealedPayloadFromPassword(const std::string& Password) {
    return Password;
}

std::string PasswordFromSealedPayload(const std::string& Payload) {
    return Payload;
}

namespace {

// The attribute the password is filed under besides the schema's name.
const char* const LoginAttribute = "login";

// Only a bus the session names is used. Without one, GLib would try to start a bus of its own through X11
// (dbus-launch), which can leave a bus behind or bring up a keyring prompt nobody is there to answer.
bool SessionBusConfigured() {
    if (const char* Address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); Address != nullptr && Address[0] != '\0')
        return true;
    // The bus of a systemd user session, which GLib finds by itself.
    const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
    if (Runtime == nullptr || Runtime[0] != '/')
        return false;
    struct stat Info {};
    return ::stat((std::string(Runtime) + "/bus").c_str(), &Info) == 0 && S_ISSOCK(Info.st_mode);
}

// The schema of StoreName's password; lives as long as the name it points to.
SecretSchema SchemaOf(const std::string& StoreName) {
    SecretSchema Schema{};
    Schema.name = StoreName.c_str();
    Schema.flags = SECRET_SCHEMA_NONE;
    Schema.attributes[0] = {LoginAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    Schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return Schema;
}

// The texts handed to the store travel as D-Bus strings, which must be UTF-8.
bool Sendable(const std::string& Text) {
    return g_utf8_validate(Text.data(), static_cast<gssize>(Text.size()), nullptr) && Text.find('\0') == std::string::npos;
}

// Cancels the call it guards once SecretStoreTimeoutMs() have passed; libsecret then returns at once.
class TCallDeadline {
public:
    TCallDeadline() : FCancellable(g_cancellable_new()) {
        FWatch = std::thread([this, Wait = std::chrono::milliseconds(SecretStoreTimeoutMs())] {
            std::unique_lock<std::mutex> Lock(FLock);
            if (!FChanged.wait_for(Lock, Wait, [this] { return FFinished; }))
                g_cancellable_cancel(FCancellable);
        });
    }
    ~TCallDeadline() {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            FFinished = true;
        }
        FChanged.notify_all();
        FWatch.join();
        g_object_unref(FCancellable);
    }
    TCallDeadline(const TCallDeadline&) = delete;
    TCallDeadline& operator=(const TCallDeadline&) = delete;

    GCancellable* Cancellable() const { return FCancellable; }

private:
    GCancellable* FCancellable;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FFinished = false;
    std::thread FWatch;
};

// True when the call succeeded; the error, if any, is released.
bool Succeeded(GError* Error) {
    if (Error == nullptr)
        return true;
    g_error_free(Error);
    return false;
}

} // namespace

bool StoreSecretPassword(const std::string& StoreName, const std::string& Login, const std::string& Password) {
    if (StoreName.empty() || !Sendable(Login) || !Sendable(Password) || !SessionBusConfigured())
        return false;
    if (!ClearSecretPasswords(StoreName)) // one password per launcher, whichever login it was for
        return false;
    const SecretSchema Schema = SchemaOf(StoreName);
    const std::string Label = StoreName + ": " + Login;
    if (!Sendable(Label))
        return false;
    TCallDeadline Deadline;
    GError* Error = nullptr;
    const gboolean Stored = secret_password_store_sync(&Schema, SECRET_COLLECTION_DEFAULT, Label.c_str(), Password.c_str(),
                                                       Deadline.Cancellable(), &Error, LoginAttribute, Login.c_str(), nullptr);
    return Succeeded(Error) && Stored;
}

bool LookupSecretPassword(const std::string& StoreName, const std::string& Login, std::string& Password) {
    Password.clear();
    if (StoreName.empty() || !Sendable(Login) || !SessionBusConfigured())
        return false;
    const SecretSchema Schema = SchemaOf(StoreName);
    TCallDeadline Deadline;
    GError* Error = nullptr;
    gchar* Found = secret_password_lookup_sync(&Schema, Deadline.Cancellable(), &Error, LoginAttribute, Login.c_str(), nullptr);
    if (!Succeeded(Error) || Found == nullptr) {
        secret_password_free(Found);
        return false;
    }
    Password = Found;
    secret_password_free(Found); // wipes the store's copy
    return true;
}

bool ClearSecretPasswords(const std::string& StoreName) {
    if (StoreName.empty() || !SessionBusConfigured())
        return false;
    const SecretSchema Schema = SchemaOf(StoreName);
    TCallDeadline Deadline;
    GError* Error = nullptr;
    // No attributes: every item of the schema matches. False from libsecret only means there was none.
    secret_password_clear_sync(&Schema, Deadline.Cancellable(), &Error, nullptr);
    return Succeeded(Error);
}
