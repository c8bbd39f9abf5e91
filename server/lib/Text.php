<?php
// Text of requests: the launcher writes its JSON in the player's ANSI code page, which is UTF-8 on Linux
// and CP1251 on Russian Windows. Text that is not valid UTF-8 is read as CP1251.
declare(strict_types=1);

namespace Quarnel;

final class Text
{
    public const LOGIN_MIN = 3;
    public const LOGIN_MAX = 32;
    public const PASSWORD_MIN = 6;
    public const PASSWORD_MAX = 128;

    public static function toUtf8(string $bytes): string
    {
        if (mb_check_encoding($bytes, 'UTF-8')) {
            return $bytes;
        }
        return mb_convert_encoding($bytes, 'UTF-8', 'Windows-1251');
    }

    // The password as the player typed it. The launcher sends the uppercase hex of the password's bytes
    // (always in authorization, and in registration from the window); registration may also carry the
    // password as typed. A value made only of uppercase hex pairs is therefore read as the hex form.
    public static function passwordFromRequest(string $value): string
    {
        if ($value !== '' && strlen($value) % 2 === 0 && preg_match('/\A[0-9A-F]+\z/', $value) === 1) {
            return self::toUtf8(hex2bin($value));
        }
        return $value;
    }

    // The key under which a login is unique: "Steve" and "steve" (and "Иван", "иван") are one account.
    public static function loginKey(string $login): string
    {
        return mb_strtolower($login, 'UTF-8');
    }

    // Null when the login may be registered, else the Russian reason. Logins end up in the game's
    // argument line, which is split at blanks, so no blank of any kind is allowed.
    public static function loginProblem(string $login): ?string
    {
        $length = mb_strlen($login, 'UTF-8');
        if ($length < self::LOGIN_MIN || $length > self::LOGIN_MAX) {
            return 'Логин должен содержать от ' . self::LOGIN_MIN . ' до ' . self::LOGIN_MAX . ' символов!';
        }
        if (preg_match('/[\p{C}\p{Z}\s]/u', $login) === 1) {
            return 'Логин не должен содержать пробелов и управляющих символов!';
        }
        return null;
    }

    public static function passwordProblem(string $password): ?string
    {
        $length = mb_strlen($password, 'UTF-8');
        if ($length < self::PASSWORD_MIN || $length > self::PASSWORD_MAX) {
            return 'Пароль должен содержать от ' . self::PASSWORD_MIN . ' до ' . self::PASSWORD_MAX . ' символов!';
        }
        if (preg_match('/\p{Cc}/u', $password) === 1) {
            return 'Пароль не должен содержать управляющих символов!';
        }
        return null;
    }

    // A request document: the payload as text, parsed as a JSON object whose members of interest are
    // strings. Null when it is not such an object.
    public static function parseRequest(string $payload): ?array
    {
        try {
            $document = json_decode(self::toUtf8($payload), true, 16, JSON_THROW_ON_ERROR | JSON_BIGINT_AS_STRING);
        } catch (\JsonException) {
            return null;
        }
        return is_array($document) && ($document === [] || !array_is_list($document)) ? $document : null;
    }

    public static function json(array|\stdClass $document): string
    {
        return json_encode($document, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    }
}
