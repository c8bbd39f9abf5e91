<?php
// bin/publish-launcher: a launcher build checked, copied into www/launcher/<platform>/ and named in
// config.json's record of its platform (LauncherBuilds).
declare(strict_types=1);

namespace Quarnel;

// The platform of a program file, read from its headers: a PE image for x86-64 that is a program (not a
// DLL) runs on Windows, a 64-bit little-endian ELF executable or position-independent executable for
// x86-64 on Linux. These are the checks the launcher makes of a downloaded build.
final class Executables
{
    private const PE_MACHINE_AMD64 = 0x8664;
    private const PE_EXECUTABLE_IMAGE = 0x0002;
    private const PE_DLL = 0x2000;
    private const ELF_EXEC = 2;
    private const ELF_DYN = 3;
    private const ELF_MACHINE_X86_64 = 62;

    private const PE_MACHINES = [0x014C => 'i386', 0x01C4 => 'ARMv7', 0xAA64 => 'ARM64', 0x0200 => 'Itanium'];
    private const ELF_MACHINES = [3 => 'i386', 8 => 'MIPS', 20 => 'PowerPC', 21 => 'PowerPC 64', 22 => 'S/390', 40 => 'ARM',
        183 => 'AArch64', 243 => 'RISC-V', 258 => 'LoongArch'];

    // "windows" or "linux", or null with the reason in $problem (a phrase that follows the file's name).
    public static function platformOf(string $path, ?string &$problem): ?string
    {
        $handle = @fopen($path, 'rb');
        if ($handle === false) {
            $problem = 'cannot be read';
            return null;
        }
        try {
            $head = (string)fread($handle, 64);
            if (str_starts_with($head, 'MZ')) {
                return self::portableExecutable($handle, $head, $problem);
            }
            if (str_starts_with($head, "\x7FELF")) {
                return self::elf($head, $problem);
            }
            $problem = 'is neither a Windows program (PE) nor a Linux one (ELF)';
            return null;
        } finally {
            fclose($handle);
        }
    }

    /** @param resource $handle */
    private static function portableExecutable($handle, string $head, ?string &$problem): ?string
    {
        $offset = strlen($head) === 64 ? unpack('V', $head, 0x3C)[1] : null;
        $header = $offset !== null && fseek($handle, $offset) === 0 ? (string)fread($handle, 24) : '';
        if (strlen($header) < 24 || !str_starts_with($header, "PE\0\0")) {
            $problem = 'begins like a DOS or Windows program (MZ) but has no PE header where the offset at 0x3C points';
            return null;
        }
        ['machine' => $machine, 'characteristics' => $characteristics] = unpack('vmachine', $header, 4)
            + unpack('vcharacteristics', $header, 22);
        if ($machine !== self::PE_MACHINE_AMD64) {
            $name = self::PE_MACHINES[$machine] ?? 'unknown';
            $problem = sprintf('is a Windows file for another processor (machine 0x%04X, %s), not for x86-64', $machine, $name);
            return null;
        }
        if (($characteristics & self::PE_DLL) !== 0) {
            $problem = 'is a Windows DLL, not a program';
            return null;
        }
        if (($characteristics & self::PE_EXECUTABLE_IMAGE) === 0) {
            $problem = 'is a Windows file not marked as an executable image (an object file or a broken link)';
            return null;
        }
        return 'windows';
    }

    private static function elf(string $head, ?string &$problem): ?string
    {
        if (strlen($head) < 64) {
            $problem = 'begins like an ELF file but is shorter than an ELF header';
            return null;
        }
        $class = ord($head[4]);
        $order = ord($head[5]);
        if ($class !== 2) {
            $problem = $class === 1 ? 'is a 32-bit ELF file, not an x86-64 program' : "is an ELF file of unknown class $class";
            return null;
        }
        if ($order !== 1) {
            $problem = $order === 2 ? 'is a big-endian ELF file, not an x86-64 program' : "is an ELF file of unknown byte order $order";
            return null;
        }
        ['type' => $type, 'machine' => $machine] = unpack('vtype/vmachine', $head, 16);
        if ($type !== self::ELF_EXEC && $type !== self::ELF_DYN) {
            $kind = [1 => 'a relocatable object', 4 => 'a core dump'][$type] ?? "of type $type";
            $problem = "is an ELF file that is $kind, not a program";
            return null;
        }
        if ($machine !== self::ELF_MACHINE_X86_64) {
            $name = self::ELF_MACHINES[$machine] ?? 'unknown';
            $problem = "is an ELF program for another processor (machine $machine, $name), not for x86-64";
            return null;
        }
        return 'linux';
    }
}

final class PublishRefused extends \RuntimeException
{
}

// bin/publish-launcher: a build copied into the public tree, then config.json switched to it. Every check
// runs before anything is written; the file becomes visible under its final name only once it is whole
// (written beside it under a temporary name, flushed to disk, renamed), and config.json is replaced the
// same way, so a launcher never sees half of either. Earlier builds' files stay: a link handed out
// before the switch still works.
final class LauncherPublication
{
    public const MAX_VERSION = 2147483647;
    private const JSON_FLAGS = JSON_PRETTY_PRINT | JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_PRESERVE_ZERO_FRACTION
        | JSON_THROW_ON_ERROR;

    // The version from its command-line text, or null when it is not a whole number in 1..2147483647.
    public static function parseVersion(string $text): ?int
    {
        if (preg_match('/\A0*([1-9]\d{0,9})\z/', $text, $match) !== 1 || (int)$match[1] > self::MAX_VERSION) {
            return null;
        }
        return (int)$match[1];
    }

    // The name a build is published under: the file's name with the version before its extension
    // ("quarnel.exe" 9 → "quarnel-9.exe"), in characters that need no escaping in an address.
    public static function publishedName(string $fileName, int $version): string
    {
        $name = ltrim(preg_replace('/[^A-Za-z0-9._-]/', '_', $fileName), '.');
        $dot = strrpos($name, '.');
        $stem = $dot === false ? $name : substr($name, 0, $dot);
        $extension = $dot === false ? '' : substr($name, $dot);
        $stem = $stem === '' ? 'launcher' : $stem;
        return (str_ends_with($stem, "-$version") ? $stem : "$stem-$version") . $extension;
    }

    /**
     * Publishes $file as build $version; returns the line that says what was published.
     * @throws PublishRefused when anything is wrong; nothing has changed then, unless the message says so
     */
    public static function publish(Config $config, string $file, int $version, ?string $platform, bool $force): string
    {
        if (!file_exists($file)) {
            throw new PublishRefused("$file does not exist");
        }
        if (!is_file($file)) {
            throw new PublishRefused("$file is not a regular file");
        }
        if (!is_readable($file)) {
            throw new PublishRefused("$file cannot be read");
        }
        $detected = Executables::platformOf($file, $problem);
        if ($detected === null) {
            throw new PublishRefused("$file $problem");
        }
        if ($platform !== null && $platform !== $detected) {
            throw new PublishRefused("$file is a $detected program, not a $platform one");
        }
        $platform = $detected;
        $configFile = $config->stateDir . '/config.json';
        $base = $config->get('public_address');
        if (!is_string($base) || $base === '') {
            throw new PublishRefused("no public_address in $configFile: the build's link is made from it. Set it to the "
                . 'scripts\' base address as launchers reach it, e.g. "public_address": "https://games.example.org/api/launcher/v1"');
        }
        if (preg_match('#\Ahttps?://[^/\s]+(/\S*)?\z#', $base) !== 1) {
            throw new PublishRefused("public_address in $configFile (\"$base\") is not an http:// or https:// address");
        }

        // Publications take turns on the state folder, so that two at once cannot lose each other's record.
        $lock = @fopen($config->stateDir, 'r');
        if ($lock === false || !flock($lock, LOCK_EX)) {
            throw new PublishRefused("cannot lock the state folder {$config->stateDir}");
        }
        try {
            $document = self::readConfig($configFile);
            $launcher = $document->launcher ?? new \stdClass();
            if (!$launcher instanceof \stdClass) {
                throw new PublishRefused("\"launcher\" in $configFile is not an object");
            }
            $builds = $launcher->builds ?? new \stdClass();
            if (!$builds instanceof \stdClass) {
                throw new PublishRefused("\"launcher.builds\" in $configFile is not an object");
            }
            $hash = md5_file($file);
            if ($hash === false) {
                throw new PublishRefused("$file cannot be read");
            }
            $name = self::publishedName(basename($file), $version);
            $folder = $config->wwwDir() . "/launcher/$platform";
            $target = "$folder/$name";
            $link = rtrim($base, '/') . "/launcher/$platform/" . rawurlencode($name);

            $current = self::record($builds->$platform ?? null);
            if ($current === null && $platform === 'windows' && is_string($launcher->link64 ?? null) && $launcher->link64 !== '') {
                // Before builds per platform, the top-level record was the Windows build.
                $current = self::record($launcher);
            }
            $replace = '--force publishes this file anyway';
            if (!$force && $current !== null && $current['version'] === $version && $current['hash64'] !== $hash) {
                throw new PublishRefused("version $version of the $platform launcher is published already, with another file "
                    . "(md5 {$current['hash64']}); publish this one under a new version, or $replace");
            }
            if (!$force && is_file($target) && md5_file($target) !== $hash) {
                throw new PublishRefused("$target holds another file of version $version; publish this one under a new version, "
                    . "or $replace");
            }

            $builds->$platform = (object)['version' => $version, 'hash64' => $hash, 'link64' => $link];
            $launcher->builds = $builds;
            if ($platform === 'windows') {
                // Launchers that name no platform are the Windows program.
                $launcher->version = $version;
                $launcher->hash64 = $hash;
                $launcher->link64 = $link;
            }
            $document->launcher = $launcher;
            try {
                $text = json_encode($document, self::JSON_FLAGS) . "\n";
            } catch (\JsonException $error) {
                throw new PublishRefused("$configFile cannot be written back: " . $error->getMessage());
            }

            self::makeFolder(dirname($folder));
            self::makeFolder($folder);
            self::copyWhole($file, $target, $hash);
            try {
                self::replaceFile($configFile, $text);
            } catch (PublishRefused $error) {
                throw new PublishRefused("$target is in place, but config.json still names the earlier build: "
                    . $error->getMessage());
            }
        } finally {
            flock($lock, LOCK_UN);
            fclose($lock);
        }
        $rollback = $current !== null && $version < $current['version'] ? " (a rollback from version {$current['version']})" : '';
        return "published: platform $platform, version $version$rollback, link $link, md5 $hash";
    }

    private static function record(mixed $member): ?array
    {
        return $member instanceof \stdClass ? LauncherBuilds::record(get_object_vars($member)) : null;
    }

    private static function readConfig(string $path): \stdClass
    {
        $text = @file_get_contents($path);
        if ($text === false) {
            throw new PublishRefused("cannot read $path");
        }
        try {
            $document = json_decode($text, false, 512, JSON_THROW_ON_ERROR);
        } catch (\JsonException $error) {
            throw new PublishRefused("$path is not valid JSON: " . $error->getMessage());
        }
        if (!$document instanceof \stdClass) {
            throw new PublishRefused("$path is not a JSON object");
        }
        return $document;
    }

    private static function makeFolder(string $dir): void
    {
        if (!is_dir($dir) && !@mkdir($dir, 0755) && !is_dir($dir)) {
            throw new PublishRefused("cannot create the folder $dir");
        }
    }

    // Copies $source to $target through a temporary file beside it; the copy's MD5 must be $hash (the file
    // may not change while it is published).
    private static function copyWhole(string $source, string $target, string $hash): void
    {
        $temporary = $target . '.' . bin2hex(random_bytes(6)) . '.tmp';
        $in = @fopen($source, 'rb');
        $out = @fopen($temporary, 'xb');
        try {
            if ($in === false || $out === false) {
                throw new PublishRefused($in === false ? "cannot read $source" : "cannot write $temporary");
            }
            $digest = hash_init('md5');
            while (!feof($in)) {
                $piece = fread($in, 1 << 20);
                if ($piece === false) {
                    throw new PublishRefused("cannot read $source");
                }
                hash_update($digest, $piece);
                if (fwrite($out, $piece) !== strlen($piece)) {
                    throw new PublishRefused("cannot write $temporary (disk full?)");
                }
            }
            if (hash_final($digest) !== $hash) {
                throw new PublishRefused("$source changed while it was being published; publish it again");
            }
            if (!fflush($out) || !@fsync($out)) {
                throw new PublishRefused("cannot write $temporary to disk");
            }
            fclose($out);
            $out = false;
            if (!@chmod($temporary, 0644) || !@rename($temporary, $target)) {
                throw new PublishRefused("cannot put $target in place");
            }
            self::syncFolder(dirname($target));
        } catch (PublishRefused $error) {
            @unlink($temporary);
            throw $error;
        } finally {
            if ($in !== false) {
                fclose($in);
            }
            if ($out !== false) {
                fclose($out);
            }
        }
    }

    // Replaces $path with $contents through a temporary file in its folder, keeping its mode (and, for
    // root, its owner and group: the web server's user must still read it).
    private static function replaceFile(string $path, string $contents): void
    {
        $status = @stat($path);
        if ($status === false) {
            throw new PublishRefused("cannot read $path");
        }
        $temporary = $path . '.' . bin2hex(random_bytes(6)) . '.tmp';
        $out = @fopen($temporary, 'xb');
        if ($out === false) {
            throw new PublishRefused("cannot write $temporary");
        }
        $written = @chmod($temporary, $status['mode'] & 07777)
            && (!function_exists('posix_geteuid') || posix_geteuid() !== 0 || (@chown($temporary, $status['uid']) && @chgrp($temporary, $status['gid'])))
            && fwrite($out, $contents) === strlen($contents) && fflush($out) && @fsync($out);
        fclose($out);
        if (!$written || !@rename($temporary, $path)) {
            @unlink($temporary);
            throw new PublishRefused("cannot replace $path");
        }
        self::syncFolder(dirname($path));
    }

    // A renamed file survives a power failure only once its folder is on disk too.
    private static function syncFolder(string $dir): void
    {
        $handle = @fopen($dir, 'r');
        if ($handle !== false) {
            @fsync($handle);
            fclose($handle);
        }
    }
}
