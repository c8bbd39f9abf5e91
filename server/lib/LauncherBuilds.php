<?php
// Launcher builds per platform. The authorization reply's launcher_info is the record of the launcher's
// own platform ("launcher.builds.<platform>" of config.json) when its User-Agent names one, else the
// top-level "launcher" record, which launchers that name no platform (the Windows program of earlier
// releases) have always got.
declare(strict_types=1);

namespace Quarnel;

final class LauncherBuilds
{
    public const PLATFORMS = ['windows', 'linux'];

    // The platform a launcher names in "QuarnelLauncher/<build> (<program version>; <platform>)", or null.
    // Only that exact form counts: earlier launchers send no platform, and any other client gets the
    // record launchers have always got.
    public static function platformOfUserAgent(string $userAgent): ?string
    {
        if (preg_match('#\AQuarnelLauncher/[^\s()]+ \(([^()]*)\)\z#', $userAgent, $match) !== 1) {
            return null;
        }
        $words = explode('; ', $match[1]);
        $last = end($words);
        return count($words) >= 2 && in_array($last, self::PLATFORMS, true) ? $last : null;
    }

    // launcher_info for a launcher of the given platform (null: one that names none).
    public static function info(Config $config, ?string $platform): array
    {
        if ($platform !== null) {
            $member = $config->get("launcher.builds.$platform");
            if ($member !== null) {
                $record = self::record($member);
                if ($record !== null) {
                    return $record;
                }
                error_log("quarnel: launcher.builds.$platform in config.json is not an object with a whole number "
                    . '"version" and the strings "hash64" and "link64"; the top-level launcher record is served instead');
            }
        }
        return [
            'version' => $config->int('launcher.version'),
            'hash64' => (string)$config->get('launcher.hash64', ''),
            'link64' => (string)$config->get('launcher.link64', ''),
        ];
    }

    // A record of config.json as launcher_info, or null when it is not a complete one.
    public static function record(mixed $member): ?array
    {
        if (!is_array($member)) {
            return null;
        }
        $version = $member['version'] ?? null;
        if (is_string($version) && preg_match('/\A-?\d{1,10}\z/', $version) === 1) {
            $version = (int)$version;
        }
        if (!is_int($version) || !is_string($member['hash64'] ?? null) || !is_string($member['link64'] ?? null)) {
            return null;
        }
        return ['version' => $version, 'hash64' => $member['hash64'], 'link64' => $member['link64']];
    }
}
