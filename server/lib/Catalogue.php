<?php
// The server catalogue: catalogue.json in the state folder is the "servers_info" member of the
// authorization reply, written by the administrator in the form the launcher reads (servers with their
// launch templates, checked folders and add-ons; optional java_info). It is passed on as written, after
// a check of the folder names the launcher will create, clean and delete files in.
declare(strict_types=1);

namespace Quarnel;

final class Catalogue
{
    public static function defaults(): array
    {
        return [
            'servers' => [[
                'name' => 'Quarnel Classic',
                'info' => 'Классическое выживание',
                'ip' => '127.0.0.1',
                'port' => '25565',
                'preview' => 'PREVIEW_CLASSIC',
                'client_folder' => 'clients/classic',
                'jars' => [['name' => '$client_dir/client.jar']],
                'natives_path' => '$client_dir/natives',
                'assets_path' => 'assets',
                'asset_index' => '1.12',
                'version' => '1.12.2',
                'main_class' => 'net.minecraft.client.main.Main',
                'arguments' => '--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory}'
                    . ' --assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid}'
                    . ' --accessToken ${auth_access_token} --userType ${user_type} --server $ip --port $port',
                'checked_folders' => [
                    ['path' => 'mods', 'mask' => '*', 'recursive' => 'true', 'exclusives' => []],
                ],
                'addons' => [],
            ]],
        ];
    }

    // The "servers_info" object, or null with $problem naming what is wrong (for the administrator).
    // $asSent keeps the document's own JSON form (an empty object stays an object) for the reply.
    public static function load(string $path, ?string &$problem = null, bool $asSent = false): array|\stdClass|null
    {
        $text = @file_get_contents($path);
        $catalogue = $text === false ? null : json_decode($text, true, 64);
        if (!is_array($catalogue) || ($catalogue !== [] && array_is_list($catalogue))) {
            $problem = "$path is not a JSON object";
            return null;
        }
        $problem = self::problem($catalogue);
        if ($problem !== null) {
            return null;
        }
        return $asSent ? json_decode($text, false, 64) : $catalogue;
    }

    public static function problem(array $catalogue): ?string
    {
        $servers = $catalogue['servers'] ?? null;
        if (!is_array($servers) || $servers === [] || !array_is_list($servers)) {
            return '"servers" must be a non-empty array';
        }
        foreach ($servers as $index => $server) {
            if (!is_array($server)) {
                return "servers[$index] is not an object";
            }
            $problem = self::folderProblem($server['client_folder'] ?? null, "servers[$index].client_folder", false)
                ?? self::checkedFoldersProblem($server['checked_folders'] ?? null, "servers[$index].checked_folders");
            if ($problem !== null) {
                return $problem;
            }
        }
        if (array_key_exists('java_info', $catalogue) && $catalogue['java_info'] !== null) {
            $java = $catalogue['java_info'];
            if (!is_array($java)) {
                return '"java_info" is not an object';
            }
            $problem = self::folderProblem($java['java64_folder'] ?? null, 'java_info.java64_folder', false)
                ?? self::checkedFoldersProblem($java['checked_folders'] ?? null, 'java_info.checked_folders');
            if ($problem !== null) {
                return $problem;
            }
        }
        return null;
    }

    // The folders the launcher deletes files in must stay below its working folder.
    public static function folderProblem(mixed $folder, string $where, bool $mayBeEmpty): ?string
    {
        if (!is_string($folder)) {
            return "$where must be a text";
        }
        if ($folder === '' || $folder === '.') {
            return $mayBeEmpty ? null : "$where must not be empty";
        }
        if (!self::isSafeRelativePath($folder)) {
            return "$where must be a relative path without \"..\"";
        }
        // "<folder>.json" names the folder's file list, which must not land inside the folder.
        return !$mayBeEmpty && preg_match('#[/\\\\]\z#', $folder) === 1 ? "$where must not end with a separator" : null;
    }

    // Relative, with either separator, without "..", drive letters or empty leading part.
    public static function isSafeRelativePath(string $path): bool
    {
        if ($path === '' || str_contains($path, "\0") || preg_match('#\A[/\\\\]|\A[A-Za-z]:#', $path) === 1) {
            return false;
        }
        foreach (preg_split('#[/\\\\]+#', $path) as $part) {
            if ($part === '..') {
                return false;
            }
        }
        return true;
    }

    private static function checkedFoldersProblem(mixed $folders, string $where): ?string
    {
        if ($folders === null) {
            return null;
        }
        if (!is_array($folders)) {
            return "$where must be an array";
        }
        foreach ($folders as $index => $folder) {
            if (!is_array($folder)) {
                return "{$where}[$index] is not an object";
            }
            // An empty path is the client folder itself.
            $problem = self::folderProblem($folder['path'] ?? '', "{$where}[$index].path", true);
            if ($problem !== null) {
                return $problem;
            }
        }
        return null;
    }
}
