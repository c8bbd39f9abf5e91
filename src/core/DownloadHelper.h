// Fetches an image from an address into a bitmap (the player's skin and cloak, the server previews).
#pragma once
#include "core/Bitmap.h"

#include <string>

// Clears Bitmap to transparent, then GETs Host and decodes the body as PNG. True when the decoding
// succeeded. The HTTP status is not looked at: an error page fails in the decoder. On any failure Bitmap
// stays cleared (its size kept).
bool DownloadBitmap(const std::string& Host, TBitmap& Bitmap);
