// A working folder on disk with one client folder in it, the lists that describe it, and a private
// settings store (XDG_CONFIG_HOME points into a temporary folder for the fixture's life).
#pragma once
#include "integrity/FilesValidation.h"
#include "support/TestPaths.h"
#include "transport/cHash.h"
#include "util/FileAPI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline std::string MD5Hex(const std::string& Data) {
    return DigestToHex(CalcMD5(Data.data(), static_cast<std::int32_t>(Data.size())));
}

// One "files" element describing Contents at Path.
inline TJSONValue ListEntry(const std::string& Path, const std::string& Contents) {
    return TJSONValue{{"path", Path}, {"size", Contents.size()}, {"hash", MD5Hex(Contents)}};
}

class TClientTree : public ::testing::Test {
protected:
    // The settings store goes to a folder of the test (on POSIX; the Windows registry is not redirected).
    // An empty XDG_CONFIG_HOME counts as unset, so the old state comes back as it was seen.
    void SetUp() override {
        std::string Old;
        if (GetProcessEnvironmentVariable("XDG_CONFIG_HOME", Old))
            FOldConfigHome = Old;
        SetProcessEnvironmentVariable("XDG_CONFIG_HOME", FConfig.Str());
    }
    void TearDown() override {
        SetDeleteFailureHook({});
        SetProcessEnvironmentVariable("XDG_CONFIG_HOME", FOldConfigHome.value_or(""));
    }

    // The working folder; the client's folder is "client" inside it.
    std::string BaseFolder() const { return FBase.Str(); }
    // In the system's own form, as the launcher reports full paths.
    std::string Full(const std::string& Relative) const { return (FBase.Path() / Relative).make_preferred().string(); }
    bool Exists(const std::string& Relative) const {
        std::error_code Error;
        return std::filesystem::exists(std::filesystem::symlink_status(Full(Relative), Error));
    }
    void Put(const std::string& Relative, const std::string& Contents) const { FBase.Write(Relative, Contents); }
    std::string Read(const std::string& Relative) const { return ReadFileText(Full(Relative)); }

    // Puts each file on disk and lists it.
    TJSONValue PutListed(const std::vector<std::pair<std::string, std::string>>& Files) const {
        TJSONValue List = TJSONValue::array();
        for (const auto& [Path, Contents] : Files) {
            Put(Path, Contents);
            List.push_back(ListEntry(Path, Contents));
        }
        return List;
    }

    static TJSONValue Checked(const std::string& Path, const std::string& Mask, bool Recursive,
                              const std::vector<std::string>& Exclusives = {}) {
        TJSONValue Entry{{"path", Path}, {"mask", Mask}, {"recursive", Recursive}};
        if (!Exclusives.empty()) {
            Entry["exclusives"] = TJSONValue::array();
            for (const std::string& Exclusive : Exclusives)
                Entry["exclusives"].push_back({{"path", Exclusive}});
        }
        return Entry;
    }

    // Reads the three lists into Validator; each must be accepted.
    static void Load(TFilesValidator& Validator, const TJSONValue& Files, const TJSONValue& Checkings,
                     const TJSONValue& Addons = TJSONValue::array()) {
        ASSERT_TRUE(Validator.ExtractCheckingsInfo(&Checkings).Success());
        ASSERT_TRUE(Validator.ExtractAddonsInfo(&Addons).Success());
        ASSERT_TRUE(Validator.ExtractValidFilesInfo(&Files).Success());
    }

    VALIDATION_STATUS Validate(TFilesValidator& Validator, bool Multithreading = true) const {
        return Validator.Validate(BaseFolder(), "client", Multithreading);
    }

private:
    TTempDir FBase;
    TTempDir FConfig;
    std::optional<std::string> FOldConfigHome;
};
