/*
 * Builds and owns one launcher entry per element of the server list. Extraction fills a local
 * array in parallel, waits for the previews and only then moves the array into the object.
 */
#include "core/ServersInformation.h"

#include "util/ThreadAnnotations.h"

#include <tbb/parallel_for.h>

TClients::TClients() {
    Clear();
}

TClients::~TClients() {
    Clear();
}

void TClients::Clear() {
    FClientsCount = 0;
    FClients.clear();
}

TMinecraftLauncher* TClients::Client(std::int32_t ClientNumber) const {
    if (ClientNumber < 0 || ClientNumber >= FClientsCount)
        return nullptr;
    return FClients[static_cast<std::size_t>(ClientNumber)].get();
}

bool TClients::ExtractServersInfo(const TJSONValue* ServersInfo, const std::string& HostBaseFolder) {
    Clear();
    const TJSONValue* Servers = GetJSONArray(ServersInfo, "servers");
    if (Servers == nullptr || Servers->empty())
        return false;
    // Sized before the loop, so each task writes only its own slot: the list's order is kept and
    // no lock is needed.
    TClientsArray Clients(Servers->size());
    const auto Extract = [&](std::size_t Index) {
        Clients[Index] = std::make_unique<TMinecraftLauncher>();
        const TJSONValue& Element = (*Servers)[Index];
        Clients[Index]->BeginClientInfoExtraction(Element.is_object() ? &Element : nullptr, HostBaseFolder);
    };
    TParallelLoopEdges Edges;
    tbb::parallel_for(std::size_t(0), Clients.size(), Edges.Body(Extract));
    Edges.Joined();
    for (auto& Client : Clients)
        Client->WaitForPreview();
    FClients = std::move(Clients);
    // Counted from FClients, because Clients has just been moved from. Client checks its range
    // against this number.
    FClientsCount = static_cast<std::int32_t>(FClients.size());
    return true;
}
