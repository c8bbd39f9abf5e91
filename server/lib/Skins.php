<?php
// Skins and cloaks: one PNG per player and kind in www/skins/<uuid>.png and www/cloaks/<uuid>.png,
// served as static files. Uploads are checked: PNG signature, a well-formed IHDR chunk with its CRC,
// size and dimensions within the configured limits.
declare(strict_types=1);

namespace Quarnel;

final class Skins
{
    public const KINDS = ['skin' => 'skins', 'cloak' => 'cloaks'];
    private const SIGNATURE = "\x89PNG\r\n\x1a\n";

    public function __construct(private readonly string $wwwDir)
    {
    }

    // Width and height of a PNG image, or null when the bytes are not one (header checked, not the pixels).
    public static function pngSize(string $bytes): ?array
    {
        if (strlen($bytes) < 33 || !str_starts_with($bytes, self::SIGNATURE)) {
            return null;
        }
        $header = unpack('Nlength/a4type/Nwidth/Nheight/Cdepth/Ccolour/Ccompression/Cfilter/Cinterlace/Ncrc', $bytes, 8);
        if ($header['length'] !== 13 || $header['type'] !== 'IHDR'
            || crc32(substr($bytes, 12, 17)) !== $header['crc']) {
            return null;
        }
        $depths = [0 => [1, 2, 4, 8, 16], 2 => [8, 16], 3 => [1, 2, 4, 8], 4 => [8, 16], 6 => [8, 16]];
        if (!in_array($header['depth'], $depths[$header['colour']] ?? [], true)
            || $header['compression'] !== 0 || $header['filter'] !== 0 || $header['interlace'] > 1
            || $header['width'] === 0 || $header['height'] === 0) {
            return null;
        }
        return [$header['width'], $header['height']];
    }

    public function path(string $kind, Account $account): string
    {
        return $this->wwwDir . '/' . self::KINDS[$kind] . '/' . $account->uuid . '.png';
    }

    // Address of the player's image below the public base address, or null when there is none.
    public function address(string $kind, Account $account, string $baseAddress): ?string
    {
        return is_file($this->path($kind, $account))
            ? $baseAddress . '/' . self::KINDS[$kind] . '/' . $account->uuid . '.png'
            : null;
    }

    public function store(string $kind, Account $account, string $png): bool
    {
        $path = $this->path($kind, $account);
        $temporary = $path . '.' . bin2hex(random_bytes(6)) . '.tmp';
        if (@file_put_contents($temporary, $png) !== strlen($png) || !@rename($temporary, $path)) {
            @unlink($temporary);
            return false;
        }
        return true;
    }

    public function read(string $kind, Account $account): ?string
    {
        $bytes = @file_get_contents($this->path($kind, $account));
        return $bytes === false ? null : $bytes;
    }

    public function delete(string $kind, Account $account): bool
    {
        $path = $this->path($kind, $account);
        return !file_exists($path) || @unlink($path);
    }
}
