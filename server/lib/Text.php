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

    // The key under which a login is unique: logins that a player would read as the same name share it.
    // NFKC with case folding makes "Steve", "steve", "ſteve", "ﬆeve" and "Ｓｔｅｖｅ" one key, and "Zoë"
    // composed or decomposed another; letters of other scripts that look alike ("Stеve" with a Cyrillic е)
    // are kept apart by refusing logins that mix scripts (loginProblem). A key longer than its column
    // (the folding can lengthen a text) is replaced by its digest.
    public static function loginKey(string $login): string
    {
        $key = \Normalizer::normalize($login, \Normalizer::NFKC_CF);
        if (!is_string($key)) {
            // Not valid UTF-8: no account can have it; any stable key will do.
            $key = 'bytes ' . bin2hex($login);
        }
        return strlen($key) > 128 ? 'sha256 ' . hash('sha256', $key) : $key;
    }

    // The keys under which logins that look alike meet: the skeleton (Unicode's confusables data, UTS #39)
    // of the login in small letters and of the login in capitals, each folded again. Two logins look alike
    // when they share a key: "space" and "ѕрасе" (Cyrillic ѕ, р, а, с, е) by the small letters, "home" and
    // "НОМЕ" (Cyrillic capitals) by the capitals; "m" and "rn", "0" and "O" are alike too. Registration
    // refuses a login that shares a key with an account (Storage).
    /** @return array{0: string, 1: string} */
    public static function skeletonKeys(string $login): array
    {
        $folded = self::loginKey($login);
        $capitals = mb_strtoupper($folded, 'UTF-8');
        return [self::foldedKey(self::skeleton($folded), $login), self::foldedKey(self::skeleton($capitals), $login)];
    }

    private static function foldedKey(string $text, string $login): string
    {
        $key = \Normalizer::normalize($text, \Normalizer::NFKC_CF);
        $key = is_string($key) ? $key : 'bytes ' . bin2hex($login);
        return strlen($key) > 128 ? 'sha256 ' . hash('sha256', $key) : $key;
    }

    // UTS #39's skeleton: the text decomposed, each character replaced by its prototype, decomposed again.
    public static function skeleton(string $text): string
    {
        static $prototypes = null;
        $prototypes ??= require __DIR__ . '/confusables.php';
        $decomposed = \Normalizer::normalize($text, \Normalizer::NFD);
        if (!is_string($decomposed)) {
            return $text;
        }
        $mapped = '';
        foreach (mb_str_split($decomposed, 1, 'UTF-8') as $character) {
            $mapped .= $prototypes[$character] ?? $character;
        }
        $skeleton = \Normalizer::normalize($mapped, \Normalizer::NFD);
        return is_string($skeleton) ? $skeleton : $mapped;
    }

    // The key of the first releases, which only lowercased; accounts whose new key another account took
    // first are found by it (Storage).
    public static function legacyLoginKey(string $login): string
    {
        return mb_strtolower($login, 'UTF-8');
    }

    // The login as it is stored and handed to the game: composed (NFC), so that the same name is always
    // the same bytes.
    public static function storedLogin(string $login): string
    {
        $composed = \Normalizer::normalize($login, \Normalizer::NFC);
        return is_string($composed) ? $composed : $login;
    }

    // Scripts that one name may mix: Japanese writes Han with both kanas, Korean Han with Hangul, Chinese
    // Han with Bopomofo (ICU's script codes).
    private const SCRIPT_FAMILIES = [[17, 20, 22], [17, 18], [17, 5]];
    private const SCRIPT_COMMON = 0;
    private const SCRIPT_INHERITED = 1;

    // Null when the login may be registered, else the Russian reason. Logins end up in the game's
    // argument line, which is split at blanks, so no blank of any kind is allowed, nor anything that
    // shows as nothing (format characters, fillers, variation selectors, private use); "%" is refused
    // because the launcher decodes %XX in the game's arguments ("Steve%20" would become "Steve "). A login
    // begins with a letter or a digit, and a combining mark stands only on a letter that carries none yet
    // (or after a vowel sign written beside its letter, as in Devanagari): marks alone, or piled on one
    // letter, make logins that look alike or hide what is under them. Look-alikes of other accounts are
    // refused at registration (skeletonKeys).
    public static function loginProblem(string $login): ?string
    {
        $login = self::storedLogin($login);
        $length = mb_strlen($login, 'UTF-8');
        if ($length < self::LOGIN_MIN || $length > self::LOGIN_MAX) {
            return 'Логин должен содержать от ' . self::LOGIN_MIN . ' до ' . self::LOGIN_MAX . ' символов!';
        }
        if (preg_match('/[\p{C}\p{Z}\s\x{2800}]/u', $login) === 1) {
            return 'Логин не должен содержать пробелов, невидимых и управляющих символов!';
        }
        if (preg_match('/\A[\p{L}\p{N}]/u', $login) !== 1) {
            return 'Логин должен начинаться с буквы или цифры!';
        }
        $scripts = [];
        $previous = '';
        foreach (mb_str_split($login, 1, 'UTF-8') as $character) {
            $code = \IntlChar::ord($character);
            if (\IntlChar::hasBinaryProperty($code, \IntlChar::PROPERTY_DEFAULT_IGNORABLE_CODE_POINT)) {
                return 'Логин не должен содержать пробелов, невидимых и управляющих символов!';
            }
            // The login is composed (NFC): a mark left after a letter is one that no character holds.
            if (preg_match('/\A[\p{Mn}\p{Me}]\z/u', $character) === 1 && preg_match('/\A\p{Mc}\z/u', $previous) !== 1
                && (preg_match('/\A\p{L}\z/u', $previous) !== 1
                    || preg_match('/\p{M}/u', (string)\Normalizer::normalize($previous, \Normalizer::NFD)) === 1)) {
                return 'Логин не должен содержать нескольких знаков над одной буквой или знаков без буквы!';
            }
            $previous = $character;
            if (\IntlChar::isalpha($code)) {
                $script = \IntlChar::getIntPropertyValue($code, \IntlChar::PROPERTY_SCRIPT);
                if ($script !== self::SCRIPT_COMMON && $script !== self::SCRIPT_INHERITED) {
                    $scripts[$script] = true;
                }
            }
        }
        if (str_contains($login, '%')) {
            return 'Логин не должен содержать знака %!';
        }
        if (count($scripts) > 1 && !self::oneFamily(array_keys($scripts))) {
            return 'Логин не должен смешивать буквы разных алфавитов!';
        }
        return null;
    }

    private static function oneFamily(array $scripts): bool
    {
        foreach (self::SCRIPT_FAMILIES as $family) {
            if (array_diff($scripts, $family) === []) {
                return true;
            }
        }
        return false;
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
