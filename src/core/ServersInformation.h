// The server catalogue: one client entry per element of the back end's "servers" array, in its order.
#pragma once
#include "core/MinecraftLauncher.h"
#include "transport/JSONUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using TClientsArray = std::vector<std::unique_ptr<TMinecraftLauncher>>;

class TClients {
public:
    TClients(); // Create
    ~TClients();
    TClients(const TClients&) = delete;
    TClients& operator=(const TClients&) = delete;

    // Replaces the catalogue with the servers of "servers_info". The entries are built at the same time on
    // the shared worker pool (each may have to fetch its preview from HostBaseFolder) and the call returns
    // when all are done. False, with an empty catalogue, when ServersInfo is null or "servers" is missing,
    // not an array or empty. A single server never fails: an element that is not an object gives an empty
    // entry.
    bool ExtractServersInfo(const TJSONValue* ServersInfo, const std::string& HostBaseFolder);
    // Destroys every entry (each stops its monitoring and cancels and waits for its downloads).
    void Clear();

    const TClientsArray& ClientsArray() const { return FClients; }
    std::int32_t Count() const { return FClientsCount; }
    // The entry numbered ClientNumber, or nullptr outside 0 .. Count - 1.
    TMinecraftLauncher* Client(std::int32_t ClientNumber) const;

private:
    TClientsArray FClients;
    std::int32_t FClientsCount = 0;
};
