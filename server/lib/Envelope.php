<?php
// The launcher's message envelope: salt (16) | IV (16) | AES-256-CBC cipher text without padding.
// The inner block is: payload length (4, big-endian) | payload | size filler up to the minimum size |
// block filler (bytes 0..254) to a multiple of 16 | MD5 of the payload. The AES key is
// PBKDF2-HMAC-SHA1(key, salt, 1000 iterations, 32 bytes).
declare(strict_types=1);

namespace Quarnel;

final class Envelope
{
    public const DEFAULT_MINIMUM_SIZE = 204;
    private const ITERATIONS = 1000;
    private const CIPHER = 'aes-256-cbc';

    public static function seal(string $payload, string $key, int $minimumSize = self::DEFAULT_MINIMUM_SIZE): string
    {
        $salt = random_bytes(16);
        $iv = random_bytes(16);
        $length = strlen($payload);
        $inner = pack('N', $length) . $payload;
        if ($length < $minimumSize) {
            $inner .= random_bytes($minimumSize - $length);
        }
        while (strlen($inner) % 16 !== 0) {
            $inner .= chr(random_int(0, 254));
        }
        $inner .= md5($payload, true);
        $cipherText = openssl_encrypt($inner, self::CIPHER, self::deriveKey($key, $salt),
            OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING, $iv);
        if ($cipherText === false) {
            throw new \RuntimeException('the envelope cipher is unavailable');
        }
        return $salt . $iv . $cipherText;
    }

    // The payload, or null when the message is rejected (too short, wrong key, damaged, bad length field).
    public static function open(string $message, string $key): ?string
    {
        $size = strlen($message);
        if ($size < 64) {
            return null;
        }
        $cipherLength = $size - 32;
        // A sealer never produces a cipher text that is not whole blocks.
        if ($cipherLength % 16 !== 0) {
            return null;
        }
        $salt = substr($message, 0, 16);
        $plain = openssl_decrypt(substr($message, 32), self::CIPHER, self::deriveKey($key, $salt),
            OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING, substr($message, 16, 16));
        if ($plain === false || strlen($plain) !== $cipherLength) {
            return null;
        }
        $length = unpack('N', $plain)[1];
        if ($length > $cipherLength - 20) {
            return null;
        }
        $payload = substr($plain, 4, $length);
        if (!hash_equals(substr($plain, -16), md5($payload, true))) {
            return null;
        }
        return $payload;
    }

    public static function bytesToHex(string $bytes): string
    {
        return strtoupper(bin2hex($bytes));
    }

    // Bytes of a hex text (either letter case), or null when the text is not whole hex pairs.
    public static function hexToBytes(string $hex): ?string
    {
        if ($hex === '' || strlen($hex) % 2 !== 0 || !ctype_xdigit($hex)) {
            return $hex === '' ? '' : null;
        }
        return hex2bin($hex);
    }

    private static function deriveKey(string $key, string $salt): string
    {
        return openssl_pbkdf2($key, $salt, 32, self::ITERATIONS, 'sha1');
    }
}
