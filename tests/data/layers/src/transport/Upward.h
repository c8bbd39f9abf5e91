// A transport header that reads the layers above it: the check must name each of these.
#pragma once
#include "core/LauncherSettings.h"
#include "transport/HTTPUtils.h"
#include "util/Bytes.h"
#include <nlohmann/json.hpp>
#include "../core/LauncherAPI.h"
