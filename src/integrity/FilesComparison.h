// Comparison of many files with their listed sizes and digests at memory speed: each worker thread runs one
// MD5 engine whose lanes each read a file of their own in fixed-size pieces, taking the next file as soon
// as one ends. Memory stays bounded whatever the files' sizes: one piece per lane.
#pragma once
#include "util/MD5Engine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A file and what the list says it holds.
struct TFileComparison {
    std::string FullPath;
    std::int64_t Size = 0;
    std::string Hash; // MD5 as hexadecimal digits, either case
};

// Called once per file, on the worker that compared it (several workers call at once). Same: the file
// could be read to its listed size, has exactly that size, and its digest is the listed one.
using TOnFileCompared = std::function<void(const TFileComparison& File, bool Same)>;

// Bytes each lane reads at a time.
constexpr std::size_t ComparisonPieceSize = std::size_t(64) << 10;
// Workers at most, so that open files and buffers stay bounded on machines with many processors: 16 lanes
// of 16 workers hold 256 files open and 16 MiB of pieces.
constexpr int MaxComparisonWorkers = 16;

// Compares every file of Files with engines of Kind (the widest supported kind not wider than it). With
// Parallel, on as many workers of the shared pool as it has threads (at most MaxComparisonWorkers), else on
// the calling thread alone. The largest files go first, so that they do not end up as the last work of
// one lane. A file that cannot be opened or read, is not a regular file, or whose size differs is not Same.
void CompareFiles(const std::vector<TFileComparison>& Files, MD5_ENGINE_KIND Kind, bool Parallel,
                  const TOnFileCompared& OnCompared);
