#include "integrity/FilesValidation.h"

#include "integrity/FilesNotifier.h"
#include "util/FileAPI.h"
#include "util/PathSafety.h"
#include "util/RegistryUtils.h"
#include "util/StringsAPI.h"
#include "util/ThreadAnnotations.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>

namespace {

// Runs Body(0) ... Body(Count - 1): on the shared worker pool when Parallel, else in order here. A body
// may itself run such a loop; the pool lets an outer iteration wait for its inner loop by helping with it.
template <typename TBody> void ForEachIndex(std::size_t Count, bool Parallel, const TBody& Body) {
    if (Count == 0)
        return;
    if (!Parallel) {
        for (std::size_t Index = 0; Index < Count; ++Index)
            Body(Index);
        return;
    }
    TParallelLoopEdges Edges;
    tbb::parallel_for(std::size_t(0), Count, Edges.Body(Body));
    Edges.Joined();
}

// Joins path parts with the local delimiter and brings the result to local form.
std::string JoinPath(const std::string& Left, const std::string& Right) {
    return NormalizeSlashes(Left + LocalPathDelimiter() + Right, false);
}

std::string ElementText(std::size_t Index) {
    return std::to_string(Index + 1);
}

LIST_READING_STATUS ReadingFailure(LIST_READING_STATUS_CODE Code, const std::string& Text) {
    LIST_READING_STATUS Status;
    Status.StatusCode = Code;
    Status.StatusString = Text;
    return Status;
}

// A JSON number with an integer value inside the signed 32-bit range; a missing or null member reads as 0.
// Anything else is not a size.
bool ReadSize(const TJSONValue& Element, std::int32_t& Size) {
    Size = 0;
    const auto Found = Element.find("size");
    if (Found == Element.end() || Found->is_null())
        return true;
    if (Found->is_number_integer()) {
        if (Found->is_number_unsigned()) {
            const auto Value = Found->get<std::uint64_t>();
            if (Value > static_cast<std::uint64_t>(INT32_MAX))
                return false;
            Size = static_cast<std::int32_t>(Value);
            return true;
        }
        const auto Value = Found->get<std::int64_t>();
        if (Value < INT32_MIN || Value > INT32_MAX)
            return false;
        Size = static_cast<std::int32_t>(Value);
        return true;
    }
    if (Found->is_number_float()) {
        const double Value = Found->get<double>();
        if (Value < INT32_MIN || Value > INT32_MAX || Value != static_cast<double>(static_cast<std::int32_t>(Value)))
            return false;
        Size = static_cast<std::int32_t>(Value);
        return true;
    }
    return false;
}

std::string ReadText(const TJSONValue* Object, const std::string& Name) {
    std::string Value;
    ReadJSONString(Value, Object, Name);
    return Value;
}

} // namespace

// ---- TAddonInfo ----

void TAddonInfo::Clear() {
    FFiles.clear();
    FId.clear();
    FName.clear();
    FEnabled = false;
}

void TAddonInfo::Update(const std::string& SettingsStoreKey) {
    if (!SettingsStoreKey.empty())
        FEnabled = ReadRegBool(SettingsStoreKey, "addon_" + FId, FEnabled, KEY_READ);
}

// ---- TFilesValidator: lifetime and lists ----

TFilesValidator::TFilesValidator() {
    Clear();
}

TFilesValidator::~TFilesValidator() {
    Clear();
}

void TFilesValidator::ClearCheckingsList() {
    FCheckingsList.clear(); // each entry owns its exclusives set
}

void TFilesValidator::ClearAddonsList() {
    FAddonsList.clear();
}

void TFilesValidator::ClearFilesLists() {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    FErrorFiles.clear();
    FAbsentFiles.clear();
}

void TFilesValidator::ClearValidFilesList() {
    FValidFiles.Clear();
}

void TFilesValidator::Clear() {
    StopFoldersWatching();
    ClearFilesLists();
    ClearValidFilesList();
    ClearCheckingsList();
    ClearAddonsList();
    FCheckingsError.clear();
    FAddonsError.clear();
}

std::string TFilesValidator::ErrorFilesText() const {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    std::string Text;
    for (const std::string& Path : FErrorFiles)
        Text += Path + "\r\n";
    return Text;
}

// ---- Reading ----

LIST_READING_STATUS TFilesValidator::ExtractValidFilesInfo(const TJSONValue* ValidFilesJSON) {
    // Read into a fresh map, so that a malformed list leaves the previous one in place.
    TValidFiles Files;
    // Anything but an array (or null) is not a list: taking it for an empty one would pass every folder.
    if (ValidFilesJSON != nullptr && !ValidFilesJSON->is_null() && !ValidFilesJSON->is_array())
        return ReadingFailure(LIST_READING_STATUS_MALFORMED, "Список файлов не является массивом!");
    if (ValidFilesJSON != nullptr && ValidFilesJSON->size() > MaxListEntries)
        return ReadingFailure(LIST_READING_STATUS_TOO_LARGE, "В списке больше " + std::to_string(MaxListEntries) + " файлов!");
    if (ValidFilesJSON != nullptr && ValidFilesJSON->is_array()) {
        for (std::size_t Index = 0; Index < ValidFilesJSON->size(); ++Index) {
            const TJSONValue& Element = (*ValidFilesJSON)[Index];
            if (!Element.is_object())
                return ReadingFailure(LIST_READING_STATUS_MALFORMED,
                                      "Элемент №" + ElementText(Index) + " списка файлов не является объектом!");
            TValidFileInfo Info;
            Info.Link = ReadText(&Element, "path");
            if (!ReadSize(Element, Info.Size))
                return ReadingFailure(LIST_READING_STATUS_MALFORMED, "Неверный размер файла в списке: " + Info.Link);
            Info.Hash = ReadText(&Element, "hash");
            // Every listed file is written below the working folder by the downloader.
            if (!IsSafeRelativePath(Info.Link))
                return ReadingFailure(LIST_READING_STATUS_UNSAFE_PATH, "Недопустимый путь в списке файлов: " + Info.Link);
            if (!Files.Add(Info.Link, Info))
                return ReadingFailure(LIST_READING_STATUS_DUPLICATE, "Повторяющийся путь в списке файлов: " + Info.Link);
        }
    }
    ClearFilesLists();
    FValidFiles = std::move(Files);
    return LIST_READING_STATUS();
}

LIST_READING_STATUS TFilesValidator::ExtractCheckingsInfo(const TJSONValue* CheckingsInfo) {
    ClearFilesLists();
    ClearCheckingsList();
    FCheckingsError.clear();
    if (CheckingsInfo == nullptr || !CheckingsInfo->is_array() || CheckingsInfo->empty())
        return LIST_READING_STATUS();

    TCheckingsList List(CheckingsInfo->size());
    std::vector<LIST_READING_STATUS> Outcomes(List.size());
    ForEachIndex(List.size(), true, [&](std::size_t Index) {
        const TJSONValue* Element = GetJSONArrayObject(CheckingsInfo, static_cast<std::int64_t>(Index));
        TFilesScannerStruct& Entry = List[Index];
        Entry.Path = ReadText(Element, "path");
        Entry.Mask = ReadText(Element, "mask");
        Entry.Recursive = GetJSONBoolean(Element, "recursive");
        if (!IsSafeRelativePathOrEmpty(Entry.Path))
            Outcomes[Index] = ReadingFailure(LIST_READING_STATUS_UNSAFE_PATH, "Недопустимая проверяемая папка: " + Entry.Path);
        const TJSONValue* Exclusives = GetJSONArray(Element, "exclusives");
        if (Exclusives == nullptr || Exclusives->empty())
            return;
        Entry.Exclusives = std::make_unique<TExclusivesHashmap>();
        for (std::size_t Item = 0; Item < Exclusives->size(); ++Item) {
            const std::string Path = ReadText(GetJSONArrayObject(Exclusives, static_cast<std::int64_t>(Item)), "path");
            if (!Entry.Exclusives->Add(Path) && Outcomes[Index].Success())
                Outcomes[Index] = ReadingFailure(LIST_READING_STATUS_DUPLICATE,
                                                 "Повторяющееся исключение проверяемой папки " + Entry.Path + ": " + Path);
        }
    });
    for (const LIST_READING_STATUS& Outcome : Outcomes)
        if (!Outcome.Success()) {
            // Nothing of a broken list is used, and validation refuses until a good one arrives: without
            // its checked folders a validation would leave foreign files in place unnoticed.
            FCheckingsError = Outcome.StatusString;
            return Outcome;
        }
    FCheckingsList = std::move(List);
    return LIST_READING_STATUS();
}

LIST_READING_STATUS TFilesValidator::ExtractAddonsInfo(const TJSONValue* AddonsInfo) {
    ClearFilesLists();
    ClearAddonsList();
    FAddonsError.clear();
    if (AddonsInfo == nullptr || !AddonsInfo->is_array() || AddonsInfo->empty())
        return LIST_READING_STATUS();

    TAddonsList List(AddonsInfo->size());
    std::vector<LIST_READING_STATUS> Outcomes(List.size());
    ForEachIndex(List.size(), true, [&](std::size_t Index) {
        const TJSONValue* Element = GetJSONArrayObject(AddonsInfo, static_cast<std::int64_t>(Index));
        auto Addon = std::make_unique<TAddonInfo>();
        Addon->SetId(ReadText(Element, "id"));
        Addon->SetName(ReadText(Element, "name"));
        Addon->SetEnabled(GetJSONBoolean(Element, "enabled"));
        if (const TJSONValue* Files = GetJSONArray(Element, "files"))
            for (std::size_t Item = 0; Item < Files->size(); ++Item) {
                const std::string Name = ReadText(GetJSONArrayObject(Files, static_cast<std::int64_t>(Item)), "name");
                // An empty name names no file: it can never match one.
                if (!IsSafeRelativePathOrEmpty(Name) && Outcomes[Index].Success())
                    Outcomes[Index] = ReadingFailure(LIST_READING_STATUS_UNSAFE_PATH, "Недопустимый файл дополнения: " + Name);
                Addon->Files().push_back(Name);
            }
        List[Index] = std::move(Addon);
    });
    for (const LIST_READING_STATUS& Outcome : Outcomes)
        if (!Outcome.Success()) {
            FAddonsError = Outcome.StatusString;
            return Outcome;
        }
    FAddonsList = std::move(List);
    return LIST_READING_STATUS();
}

// ---- Validation ----

void TFilesValidator::UpdateAddonsInfo() {
    for (const auto& Addon : FAddonsList)
        Addon->Update(FSettingsStoreKey);
}

void TFilesValidator::FillDisabledAddonFiles() {
    FDisabledAddonsFiles.clear();
    for (const auto& Addon : FAddonsList) {
        if (Addon->Enabled())
            continue;
        for (const std::string& File : Addon->Files())
            FDisabledAddonsFiles.push_back(LowerCaseLocale(JoinPath(JoinPath(FBaseFolder, FRelativeWorkingPath), File)));
    }
    std::sort(FDisabledAddonsFiles.begin(), FDisabledAddonsFiles.end());
}

bool TFilesValidator::IsDisabledAddonFile(const std::string& FullPath) const {
    return !FDisabledAddonsFiles.empty() && std::binary_search(FDisabledAddonsFiles.begin(), FDisabledAddonsFiles.end(),
                                                               LowerCaseLocale(NormalizeSlashes(FullPath, false)));
}

void TFilesValidator::RemoveDisabledAddonsFromAbsent() {
    if (FDisabledAddonsFiles.empty())
        return;
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    FAbsentFiles.erase(
        std::remove_if(FAbsentFiles.begin(), FAbsentFiles.end(),
                       [&](const TAbsentFileInfo& Entry) { return IsDisabledAddonFile(JoinPath(FBaseFolder, Entry.Link)); }),
        FAbsentFiles.end());
}

std::string TFilesValidator::ClientFolderKey() const {
    std::string Key = ValidationKey(FRelativeWorkingPath);
    while (!Key.empty() && Key.back() == LocalPathDelimiter())
        Key.pop_back();
    return Key + LocalPathDelimiter();
}

std::string TFilesValidator::CheckListsStayInside() const {
    if (!FCheckingsError.empty())
        return FCheckingsError;
    if (!FAddonsError.empty())
        return FAddonsError;
    if (FBaseFolder.empty() || !IsSafeRelativePath(FRelativeWorkingPath))
        return "Недопустимая папка клиента: " + FRelativeWorkingPath;
    // The list's paths are relative to the working folder and must lie in this client's folder: nothing
    // else is read, deleted or fetched for it.
    const std::string Prefix = ClientFolderKey();
    for (const auto& [Key, Info] : FValidFiles.ValidFilesHashmap())
        if (!IsSafeRelativePath(Info.Link) || Key.compare(0, Prefix.size(), Prefix) != 0)
            return "Файл списка лежит вне папки клиента: " + Info.Link;
    for (const TFilesScannerStruct& Entry : FCheckingsList)
        if (!IsSafeRelativePathOrEmpty(Entry.Path))
            return "Недопустимая проверяемая папка: " + Entry.Path;
    for (const auto& Addon : FAddonsList)
        for (const std::string& File : Addon->Files())
            if (!IsSafeRelativePathOrEmpty(File))
                return "Недопустимый файл дополнения: " + File;
    return {};
}

void TFilesValidator::FillLocalFilesArray(bool Multithreading) {
    if (FCheckingsList.empty())
        return;
    const std::string ScanBase = JoinPath(FBaseFolder, FRelativeWorkingPath);
    FLocalFiles.assign(FCheckingsList.size(), {});
    ForEachIndex(FCheckingsList.size(), Multithreading,
                 [&](std::size_t Index) { ScanCheckedFolder(ScanBase, FCheckingsList[Index], FLocalFiles[Index]); });
}

void TFilesValidator::ValidateAllFilesLists(bool Multithreading) {
    // First what the paths settle, then the contents of the rest, all lists at once so that every lane of
    // every worker has files until the end.
    std::vector<const std::string*> Paths;
    for (const std::vector<std::string>& List : FLocalFiles)
        for (const std::string& Path : List)
            Paths.push_back(&Path);
    std::vector<TFileComparison> Comparisons(Paths.size());
    std::vector<char> Compare(Paths.size(), 0);
    ForEachIndex(Paths.size(), Multithreading, [&](std::size_t Index) {
        Compare[Index] = CheckFilePath(NormalizeSlashes(*Paths[Index], false), Comparisons[Index]) ? 1 : 0;
    });
    std::vector<TFileComparison> Kept;
    for (std::size_t Index = 0; Index < Comparisons.size(); ++Index)
        if (Compare[Index])
            Kept.push_back(std::move(Comparisons[Index]));
    Comparisons.clear();
    CompareFiles(Kept, FHashEngine, Multithreading,
                 [this](const TFileComparison& File, bool Same) { FinishFile(File.FullPath, Same); });
}

void TFilesValidator::ClearLocalFilesArray(bool Multithreading) {
    ForEachIndex(FLocalFiles.size(), Multithreading,
                 [&](std::size_t Index) { std::vector<std::string>().swap(FLocalFiles[Index]); });
    FLocalFiles.clear();
}

void TFilesValidator::FillAbsentFilesList(bool Multithreading) {
    std::vector<const TValidFileInfo*> Snapshot;
    Snapshot.reserve(FValidFiles.ValidFilesHashmap().size());
    for (const auto& Item : FValidFiles.ValidFilesHashmap())
        Snapshot.push_back(&Item.second);
    ForEachIndex(Snapshot.size(), Multithreading, [&](std::size_t Index) {
        const TValidFileInfo& Info = *Snapshot[Index];
        if (!FileExistsByOpen(JoinPath(FBaseFolder, Info.Link)))
            AddAbsentFile(TAbsentFileInfo{Info.Size, Info.Link, Info.Hash});
    });
}

bool TFilesValidator::CheckFilePath(const std::string& FullPath, TFileComparison& Comparison) {
    // Only what lies inside this client's folder is ever looked at; before the first validation nothing is.
    if (FBaseFolder.empty() || FRelativeWorkingPath.empty() ||
        !StartsWithIgnoreCase(NormalizeSlashes(FullPath, false), JoinPath(FBaseFolder, ClientFolderKey())))
        return false;
    // A link is never read through: whatever it points to, it does not belong here.
    if (IsSymbolicLink(FullPath)) {
        DeleteInvalidFile(FullPath);
        return false;
    }
    TValidFileInfo Info;
    const std::string Relative = RelativePath(FullPath, FBaseFolder + LocalPathDelimiter());
    if (!FValidFiles.Get(Relative, Info)) {
        // The leftovers of an interrupted download of a listed file wait for the end of the validation:
        // they stay when their file is going to be downloaded, and go otherwise.
        const std::string Destination = PartialFileDestination(Relative);
        if (FKeepingPartialFiles && !Destination.empty() && FValidFiles.Get(Destination, Info)) {
            std::lock_guard<std::mutex> Guard(FCriticalSection);
            FPartialFiles.emplace_back(FullPath, ValidationKey(Destination));
            return false;
        }
        DeleteInvalidFile(FullPath);
        return false;
    }
    Comparison = TFileComparison{FullPath, Info.Size, Info.Hash};
    return true;
}

void TFilesValidator::FinishFile(const std::string& FullPath, bool Same) {
    if (!Same || IsDisabledAddonFile(FullPath))
        DeleteInvalidFile(FullPath);
}

void TFilesValidator::SettlePartialFiles() {
    std::set<std::string> Wanted;
    for (const TAbsentFileInfo& File : FAbsentFiles)
        Wanted.insert(ValidationKey(File.Link));
    for (const auto& [FullPath, DestinationKey] : FPartialFiles)
        if (!Wanted.contains(DestinationKey))
            DeleteInvalidFile(FullPath);
    FPartialFiles.clear();
}

void TFilesValidator::ValidateFile(const std::string& FullPath) {
    TFileComparison Comparison;
    if (!CheckFilePath(FullPath, Comparison))
        return;
    // One file: the engine's plain kind, on this thread.
    CompareFiles({Comparison}, MD5_ENGINE_PLAIN, false,
                 [this](const TFileComparison& File, bool Same) { FinishFile(File.FullPath, Same); });
}

void TFilesValidator::DeleteInvalidFile(const std::string& FullPath) {
    if (!DeleteFileByName(FullPath))
        AddErrorFile(FullPath);
}

void TFilesValidator::AddErrorFile(const std::string& FullPath) {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    FErrorFiles.push_back(FullPath);
}

void TFilesValidator::AddAbsentFile(const TAbsentFileInfo& FileInfo) {
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    FAbsentFiles.push_back(FileInfo);
}

VALIDATION_STATUS TFilesValidator::Validate(const std::string& BaseFolder, const std::string& RelativeWorkingFolder,
                                            bool Multithreading) {
    std::lock_guard<std::mutex> Running(FValidationLock);
    FFailureText.clear();
    try {
        if (FValidFiles.Empty())
            return VALIDATION_STATUS_SUCCESS;
        FBaseFolder = NormalizeSlashes(BaseFolder, false);
        FRelativeWorkingPath = NormalizeSlashes(RelativeWorkingFolder, false);
        ClearFilesLists();
        FFailureText = CheckListsStayInside();
        if (!FFailureText.empty()) {
            // Without a trustworthy client folder nothing below may be checked, not even by the watcher.
            FRelativeWorkingPath.clear();
            return VALIDATION_STATUS_LIST_ERROR;
        }
        UpdateAddonsInfo();
        FillDisabledAddonFiles();
        FillLocalFilesArray(Multithreading);
        FPartialFiles.clear();
        FKeepingPartialFiles = true;
        ValidateAllFilesLists(Multithreading);
        FKeepingPartialFiles = false;
        ClearLocalFilesArray(Multithreading);
        FillAbsentFilesList(Multithreading);
        RemoveDisabledAddonsFromAbsent();
        SettlePartialFiles();
    } catch (const std::exception& Error) {
        FKeepingPartialFiles = false;
        FLocalFiles.clear();
        FFailureText = std::string("Не удалось проверить файлы: ") + Error.what();
        return VALIDATION_STATUS_LIST_ERROR;
    } catch (...) {
        FKeepingPartialFiles = false;
        FLocalFiles.clear();
        FFailureText = "Не удалось проверить файлы!";
        return VALIDATION_STATUS_LIST_ERROR;
    }
    std::lock_guard<std::mutex> Guard(FCriticalSection);
    if (!FErrorFiles.empty())
        return VALIDATION_STATUS_DELETION_ERROR;
    if (!FAbsentFiles.empty())
        return VALIDATION_STATUS_NEED_UPDATE;
    return VALIDATION_STATUS_SUCCESS;
}

// ---- Watching ----

void TFilesValidator::StartFoldersWatching(const std::string& ClientFolder, TOnFilesMismatching OnFilesMismatching) {
    StopFoldersWatching();
    if (FCheckingsList.empty())
        return;
    // Shared by this call's notifiers. Runs on the user-interface thread while the sender's watcher waits.
    auto Handler = [this, OnFilesMismatching](TFilesNotifier& Sender, const TNotifyStruct& Batch) {
        std::vector<std::string> Undeletable;
        {
            std::lock_guard<std::mutex> Running(FValidationLock);
            ClearFilesLists();
            for (const TFileChangesInfo& Change : Batch.Changes) {
                if (Change.Action == FILE_ACTION_REMOVED)
                    continue; // the next validation finds what is missing
                const std::string FullPath = JoinPath(Sender.BaseFolder(), Change.FileName);
                // A file that was added or changed and is already gone (deleted by an earlier check of the
                // same copy, say) leaves nothing to delete. The old name of a rename is checked all the
                // same: it cannot be deleted, so a renamed file is reported.
                if (Change.Action != FILE_ACTION_RENAMED_OLD_NAME && !EntryExists(FullPath))
                    continue;
                ValidateFile(FullPath);
            }
            std::lock_guard<std::mutex> Guard(FCriticalSection);
            Undeletable = FErrorFiles;
        }
        // Called without the validator's locks, so that the callback may use the validator.
        if (!Undeletable.empty() && OnFilesMismatching)
            OnFilesMismatching(Undeletable);
    };
    FWatchers.resize(FCheckingsList.size());
    for (std::size_t Index = 0; Index < FCheckingsList.size(); ++Index) {
        const TFilesScannerStruct& Entry = FCheckingsList[Index];
        // A folder that would lead out of the client's folder is not watched.
        if (!IsSafeRelativePathOrEmpty(Entry.Path) || !CheckedFolderStaysInside(ClientFolder, Entry.Path))
            continue;
        std::vector<std::string> Keys;
        if (Entry.Exclusives)
            Keys.assign(Entry.Exclusives->Hashmap().begin(), Entry.Exclusives->Hashmap().end());
        std::sort(Keys.begin(), Keys.end());
        auto Notifier =
            std::make_unique<TFilesNotifier>(CheckedFolderPath(ClientFolder, Entry.Path), Entry.Mask, JoinStrings(Keys, ","));
        Notifier->SetOnDirChange(Handler);
        Notifier->StartWatching(Entry.Recursive, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                     FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                                     FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SECURITY);
        FWatchers[Index] = std::move(Notifier);
    }
}

void TFilesValidator::StopFoldersWatching() {
    if (FWatchers.empty())
        return;
    // Every watcher is told first, then each is waited for: they all wind down at once.
    for (const auto& Watcher : FWatchers)
        if (Watcher)
            Watcher->RequestStop();
    for (const auto& Watcher : FWatchers)
        if (Watcher)
            Watcher->WaitStopped();
    // Released outside the loop that waits: a notifier may be the one whose handler is running right now.
    std::vector<std::unique_ptr<TFilesNotifier>> Stopped;
    Stopped.swap(FWatchers);
}
