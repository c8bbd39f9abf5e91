<?php
// File lists of client folders and of the Java runtime: "<folder>.json" beside "<folder>" under the
// data tree, sealed with the server key. Each entry gives the file's path relative to the launcher's
// working folder (so it starts with the folder itself), its size and its MD5 in lowercase hex.
declare(strict_types=1);

namespace Quarnel;

final class FileListError extends \RuntimeException
{
}

final class FileLists
{
    // Sizes travel as signed 32-bit numbers.
    public const MAX_FILE_SIZE = 0x7FFFFFFF;

    // The folder with "/" separators, runs collapsed, as the launcher builds its addresses.
    public static function normalizeFolder(string $folder): string
    {
        return preg_replace('#/+#', '/', str_replace('\\', '/', $folder));
    }

    // The client folders named by the catalogue, then the Java runtime's, each once.
    public static function foldersOfCatalogue(array $catalogue): array
    {
        $folders = [];
        foreach ($catalogue['servers'] ?? [] as $server) {
            $folders[] = self::normalizeFolder((string)($server['client_folder'] ?? ''));
        }
        $java = $catalogue['java_info'] ?? null;
        if (is_array($java)) {
            $folders[] = self::normalizeFolder((string)($java['java64_folder'] ?? ''));
        }
        return array_values(array_unique($folders));
    }

    /**
     * The "files" entries of one folder below $dataDir, sorted by path.
     * @param string[] $skip paths relative to $dataDir that are left out (the lists themselves)
     */
    public static function entries(string $dataDir, string $folder, array $skip = []): array
    {
        $folder = self::normalizeFolder($folder);
        if (!Catalogue::isSafeRelativePath($folder)) {
            throw new FileListError("\"$folder\" is not a relative folder");
        }
        $root = $dataDir . '/' . $folder;
        if (!is_dir($root)) {
            throw new FileListError("the folder $root does not exist");
        }
        $entries = [];
        $keys = [];
        $files = new \RecursiveIteratorIterator(new \RecursiveDirectoryIterator($root,
            \FilesystemIterator::SKIP_DOTS | \FilesystemIterator::CURRENT_AS_FILEINFO | \FilesystemIterator::UNIX_PATHS));
        foreach ($files as $file) {
            if (!$file->isFile()) {
                continue;
            }
            $path = $folder . '/' . substr($file->getPathname(), strlen($root) + 1);
            if (in_array($path, $skip, true)) {
                continue;
            }
            // The web server serves no name that begins with a dot (.git, .htpasswd): the launcher could
            // not download such a file.
            if (preg_match('#(\A|/)\.#', $path) === 1) {
                throw new FileListError("$path has a name that begins with a dot, which is not served");
            }
            if (!mb_check_encoding($path, 'UTF-8') || str_contains($path, '\\')) {
                throw new FileListError("the name of $root/$path is not valid UTF-8 or holds a backslash");
            }
            $size = $file->getSize();
            if ($size > self::MAX_FILE_SIZE) {
                throw new FileListError("$path is larger than 2 GiB, which the launcher cannot take");
            }
            // The launcher compares paths without regard to the case of ASCII letters.
            $key = strtolower($path);
            if (isset($keys[$key])) {
                throw new FileListError("$path and {$keys[$key]} differ only in letter case");
            }
            $keys[$key] = $path;
            $hash = md5_file($file->getPathname());
            if ($hash === false) {
                throw new FileListError("cannot read $path");
            }
            $entries[] = ['path' => $path, 'size' => $size, 'hash' => $hash];
        }
        usort($entries, fn($a, $b) => strcmp($a['path'], $b['path']));
        return $entries;
    }

    public static function listFileOf(string $folder): string
    {
        return self::normalizeFolder($folder . '.json');
    }

    // Writes every list of the catalogue; returns one line per folder ("ok" or the problem) and whether
    // all were written.
    public static function writeAll(array $catalogue, string $dataDir, string $key, array &$report): bool
    {
        $folders = self::foldersOfCatalogue($catalogue);
        $lists = array_map([self::class, 'listFileOf'], $folders);
        $allWritten = true;
        foreach ($folders as $folder) {
            try {
                $entries = self::entries($dataDir, $folder, $lists);
                $sealed = Envelope::seal(json_encode(['files' => $entries],
                    JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR), $key);
                $target = $dataDir . '/' . self::listFileOf($folder);
                $temporary = $target . '.' . bin2hex(random_bytes(6)) . '.tmp';
                if (@file_put_contents($temporary, $sealed) !== strlen($sealed) || !@rename($temporary, $target)) {
                    @unlink($temporary);
                    throw new FileListError("cannot write $target");
                }
                $bytes = array_sum(array_column($entries, 'size'));
                $report[] = self::listFileOf($folder) . ': ' . count($entries) . " files, $bytes bytes";
            } catch (FileListError | \JsonException $error) {
                $report[] = self::listFileOf($folder) . ': not written: ' . $error->getMessage();
                $allWritten = false;
            }
        }
        return $allWritten;
    }
}
