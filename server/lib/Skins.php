<?php
// Skins and cloaks: one PNG per player and kind in www/skins/<uuid>.png and www/cloaks/<uuid>.png,
// served as static files to every player's launcher. Uploads are checked (PNG signature, a well-formed
// IHDR chunk with its CRC, size and dimensions within the configured limits), then decoded and encoded
// anew: what is stored is an image GD wrote, never bytes of the upload, so nothing that rode along in
// it (text chunks, a web page or an archive behind the image) reaches anyone.
declare(strict_types=1);

namespace Quarnel;

final class Skins
{
    public const KINDS = ['skin' => 'skins', 'cloak' => 'cloaks'];
    private const SIGNATURE = "\x89PNG\r\n\x1a\n";

    public function __construct(private readonly string $wwwDir)
    {
    }

    // Whether the launcher shows an image of this kind and size: skins of 64 x 32 and 64 x 64 and their HD
    // forms (the width a multiple of 64, the height half the width or the width), cloaks of 64 x 32 or
    // 22 x 17 and their whole multiples. The configured limits bound both further.
    public static function fitsShape(string $kind, int $width, int $height): bool
    {
        if ($kind === 'skin') {
            return $width >= 64 && $width % 64 === 0 && ($height * 2 === $width || $height === $width);
        }
        foreach ([[64, 32], [22, 17]] as [$baseWidth, $baseHeight]) {
            if ($width >= $baseWidth && $width % $baseWidth === 0 && $height * $baseWidth === $width * $baseHeight) {
                return true;
            }
        }
        return false;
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

    // The image encoded anew, or null when the bytes are not one whole, readable PNG: every chunk's CRC
    // holds, an IEND ends it and the pixel data inflates to no more than its dimensions need (a small
    // file that inflates to hundreds of megabytes is refused before anything decodes it). The caller
    // has checked the dimensions against its limits, which bounds what the decoder allocates.
    public static function reencode(string $bytes): ?string
    {
        $size = self::pngSize($bytes);
        if ($size === null) {
            return null;
        }
        $header = unpack('Cdepth/Ccolour', $bytes, 24);
        $channels = [0 => 1, 2 => 3, 3 => 1, 4 => 2, 6 => 4][$header['colour']];
        $rowBytes = intdiv($size[0] * $channels * $header['depth'] + 7, 8);
        // Interlaced images carry a few more filter bytes than the plain row count: double is ample.
        $limit = 2 * $size[1] * ($rowBytes + 1) + 1024;
        $inflate = inflate_init(ZLIB_ENCODING_DEFLATE);
        $inflated = 0;
        $offset = 8;
        $ended = false;
        $sawData = false;
        while (!$ended && $offset + 12 <= strlen($bytes)) {
            ['length' => $length, 'type' => $type] = unpack('Nlength/a4type', $bytes, $offset);
            if ($length > strlen($bytes) - $offset - 12) {
                return null;
            }
            $data = substr($bytes, $offset + 8, $length);
            if (crc32($type . $data) !== unpack('N', $bytes, $offset + 8 + $length)[1]) {
                return null;
            }
            if ($type === 'IDAT') {
                $sawData = true;
                foreach (str_split($data, 8192) as $piece) {
                    $out = @inflate_add($inflate, $piece);
                    if ($out === false || ($inflated += strlen($out)) > $limit) {
                        return null;
                    }
                }
            }
            $ended = $type === 'IEND';
            $offset += $length + 12;
        }
        if (!$ended || !$sawData) {
            return null;
        }
        $image = @imagecreatefromstring($bytes);
        if ($image === false || imagesx($image) !== $size[0] || imagesy($image) !== $size[1]) {
            return null;
        }
        imagealphablending($image, false);
        imagesavealpha($image, true);
        ob_start();
        $written = imagepng($image);
        $png = ob_get_clean();
        return $written && is_string($png) && $png !== '' ? $png : null;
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
