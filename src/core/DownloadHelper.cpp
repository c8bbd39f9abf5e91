#include "core/DownloadHelper.h"

#include "transport/HTTPUtils.h"

bool DownloadBitmap(const std::string& Host, TBitmap& Bitmap) {
    Bitmap.Clear();
    THTTPSender Sender;
    if (!Sender.GET(Host))
        return false;
    return Bitmap.LoadFromBytes(Sender.Document());
}
