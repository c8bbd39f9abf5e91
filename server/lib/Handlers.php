<?php
// The three scripts: reg.php (registration, plain JSON reply), auth.php (pre-authorization and
// authorization, sealed replies) and skinsUtils.php (skin and cloak, sealed replies). Requests arrive
// sealed in the raw body (reg.php, auth.php) or as form fields holding sealed values in hex
// (skinsUtils.php). A request that does not open gets a plain 400: without the key nothing sealed helps.
declare(strict_types=1);

namespace Quarnel;

final class Handlers
{
    public const MAX_BODY = 65536;

    public const TEXT_BAD_FORMAT = 'Неверный формат запроса!';
    public const TEXT_UNKNOWN_ACTION = 'Неизвестное действие!';
    public const TEXT_INTERNAL = 'Внутренняя ошибка сервера! Попробуйте позже.';
    public const TEXT_LOGIN_TAKEN = 'Логин уже занят!';
    public const TEXT_REGISTRATION_OFF = 'Регистрация отключена!';
    public const TEXT_WRONG_PASSWORD = 'Неверный логин или пароль!';
    public const TEXT_TOO_MANY_REGISTRATIONS = 'Слишком много регистраций с вашего адреса! Попробуйте позже.';
    public const TEXT_TOO_MANY = 'Слишком много неудачных попыток входа! Попробуйте снова через несколько минут.';
    public const TEXT_BAD_TOKEN = 'Токен недействителен или устарел! Попробуйте войти снова.';
    public const TEXT_NO_CATALOGUE = 'Не удалось загрузить список серверов! Сообщите администратору.';
    public const TEXT_BAD_IMAGE_TYPE = 'Неизвестный тип изображения!';
    public const TEXT_NO_FILE = 'Файл не получен!';
    public const TEXT_TOO_LARGE = 'Файл слишком большой!';
    public const TEXT_NOT_PNG = 'Файл - не PNG!';
    public const TEXT_BAD_DIMENSIONS = 'Недопустимый размер изображения!';
    public const TEXT_NO_SKIN = 'Скин не установлен!';
    public const TEXT_NO_CLOAK = 'Плащ не установлен!';

    private ?Storage $storage = null;
    private readonly RequestLog $requestLog;
    /** @var callable(): (int|float) Unix time in seconds */
    private $clock;

    public function __construct(private readonly Config $config, ?callable $clock = null, ?Storage $storage = null)
    {
        $this->requestLog = new RequestLog($config->logFile(), $config->int('request_log.max_bytes'), $config->int('request_log.keep'));
        $this->clock = $clock ?? fn() => microtime(true);
        $this->storage = $storage;
    }

    private function storage(): Storage
    {
        return $this->storage ??= Storage::open($this->config);
    }

    private function now(): int
    {
        return (int)floor(($this->clock)());
    }

    // reg.php

    public function register(Request $request): Response
    {
        return $this->guarded($request, 'reg.php', false, function (array $document, string $key) use ($request): Response {
            $action = self::field($document, 'action');
            $login = self::field($document, 'login') ?? '';
            // The log names the account a request concerns, never text that names none.
            $logged = '';
            $reply = function (string $outcome, ?string $reason) use ($request, $action, &$logged): Response {
                $this->log($request, 'reg.php', $action ?? '', $logged, $outcome);
                return Response::json($reason === null ? ['status' => 'success'] : ['status' => 'error', 'reason' => $reason]);
            };
            // The launcher's registration request carries the action word "auth".
            if ($action !== 'auth') {
                return $reply('unknown-action', self::TEXT_UNKNOWN_ACTION);
            }
            $password = self::field($document, 'password');
            if (self::field($document, 'login') === null || $password === null) {
                return $reply('bad-format', self::TEXT_BAD_FORMAT);
            }
            if ($this->config->get('registration') !== true) {
                return $reply('registration-off', self::TEXT_REGISTRATION_OFF);
            }
            $password = Text::passwordFromRequest($password);
            $problem = Text::loginProblem($login) ?? Text::passwordProblem($password);
            if ($problem !== null) {
                return $reply('invalid', $problem);
            }
            if (!$this->storage()->reserveRegistration($request->address, $this->now(), $this->config->int('registrations.per_address'),
                $this->config->int('registrations.window'))) {
                return $reply('rate-limited', self::TEXT_TOO_MANY_REGISTRATIONS);
            }
            $account = $this->storage()->createAccount($login, $password, $this->now());
            if ($account === null) {
                $logged = $this->storage()->findAccount($login)?->login ?? '';
                return $reply('login-taken', self::TEXT_LOGIN_TAKEN);
            }
            $logged = $account->login;
            return $reply('success', null);
        });
    }

    // auth.php

    public function authorize(Request $request): Response
    {
        return $this->guarded($request, 'auth.php', true, function (array $document, string $key) use ($request): Response {
            $action = self::field($document, 'action') ?? '';
            $login = self::field($document, 'login') ?? '';
            $known = null;
            $reply = function (string $outcome, array $document) use ($request, $action, &$known, $key): Response {
                $this->log($request, 'auth.php', $action, $known?->login ?? '', $outcome);
                return Response::sealed($document, $key);
            };
            $refuse = fn(string $outcome, string $reason) => $reply($outcome, ['status' => 'error', 'reason' => $reason]);
            if ($action !== 'preauth' && $action !== 'auth') {
                return $refuse('unknown-action', self::TEXT_UNKNOWN_ACTION);
            }
            $password = self::field($document, 'password');
            $token = self::field($document, 'token');
            if (self::field($document, 'login') === null || $password === null || ($action === 'auth' && $token === null)) {
                return $refuse('bad-format', self::TEXT_BAD_FORMAT);
            }
            $account = $this->checkLogin($request, $login, Text::passwordFromRequest($password), $outcome, $known);
            if ($account === null) {
                return $refuse($outcome, $outcome === 'rate-limited' ? self::TEXT_TOO_MANY : self::TEXT_WRONG_PASSWORD);
            }
            if ($action === 'preauth') {
                $issued = $this->storage()->issuePreauthToken($account, $this->now(), $this->config->int('token_lifetime'));
                return $reply('success', ['status' => 'success', 'token' => $issued]);
            }
            $catalogue = Catalogue::load($this->config->catalogueFile(), $problem, true);
            if ($catalogue === null) {
                error_log("quarnel: the catalogue is not served: $problem");
                return $refuse('no-catalogue', self::TEXT_NO_CATALOGUE);
            }
            if (!$this->storage()->consumePreauthToken($account, $token, $this->now())) {
                return $refuse('bad-token', self::TEXT_BAD_TOKEN);
            }
            return $reply('success', [
                'status' => 'success',
                'launcher_info' => LauncherBuilds::info($this->config, LauncherBuilds::platformOfUserAgent($request->userAgent)),
                'user_info' => $this->userInfo($account, $request),
                'servers_info' => $catalogue,
            ]);
        });
    }

    private function userInfo(Account $account, Request $request): array
    {
        $info = [
            'login' => $account->login,
            'access_token' => $this->storage()->issueAccessToken($account, $this->now()),
            'uuid' => $account->uuid,
        ];
        $skins = new Skins($this->config->wwwDir());
        foreach (array_keys(Skins::KINDS) as $kind) {
            $address = $skins->address($kind, $account, $this->publicAddress($request));
            if ($address !== null) {
                $info[$kind] = $address;
            }
        }
        return $info;
    }

    // Base address of the scripts as players reach them: the configured one, else this request's.
    private function publicAddress(Request $request): string
    {
        $configured = $this->config->get('public_address');
        return is_string($configured) && $configured !== '' ? rtrim($configured, '/') : $request->baseAddress;
    }

    // The account when the password is right and no limit refuses the attempt; $outcome says why not
    // otherwise. Limits, read in this order before any password is checked, so that an attempt they refuse
    // costs a few statements and takes nothing from anybody:
    // - five failures of the login from one address lock that address out of the login (only);
    // - twenty failures from one address over all logins lock the address out;
    // - a login under attack (slow_after failures from all addresses within the window) gets its password
    //   checked at most once per slow_interval_ms for addresses the account has not logged in from; an
    //   attempt that finds the turn taken is refused at once (nobody waits in a worker), and the player's
    //   next attempt comes later. Addresses the account logged in from before skip the turns, so the player
    //   at home is never slowed by an attack.
    // $known is the account the login names, whether the password is right or not.
    private function checkLogin(Request $request, string $login, string $password, ?string &$outcome, ?Account &$known = null): ?Account
    {
        // No login holds a control character, and PostgreSQL's client library would end the text at a zero
        // byte ("alice\0junk" would be "alice"): such a login is refused before the database sees it.
        if (preg_match('/\p{Cc}/u', $login) === 1) {
            $outcome = 'invalid';
            return null;
        }
        $storage = $this->storage();
        $account = $known = $storage->findAccount($login);
        $needsTurn = $account === null
            || !$storage->isKnownAddress($account, $request->address, $this->now() - Storage::KNOWN_ADDRESS_DAYS * 86400);
        if (!$storage->reserveLoginAttempt($login, $request->address, $this->now(), $this->config->int('login_failures.per_login'),
            $this->config->int('login_failures.per_address'), $this->config->int('login_failures.window'),
            $needsTurn ? $this->config->int('login_failures.slow_after') : PHP_INT_MAX,
            $this->config->int('login_failures.slow_interval_ms'), (int)floor(($this->clock)() * 1000))) {
            $outcome = 'rate-limited';
            return null;
        }
        // From here the attempt counts as a failure unless the password is right.
        $account = $storage->verifyPassword($account, $password);
        if ($account === null) {
            $outcome = 'wrong-password';
            return null;
        }
        $storage->loginSucceeded($account, $login, $request->address, $this->now());
        $outcome = 'success';
        return $account;
    }

    // skinsUtils.php

    public function skins(Request $request): Response
    {
        $key = $this->config->serverKey();
        if ($key === null) {
            return self::noKey();
        }
        if ($request->fromWebPage()) {
            return $this->refuseWebPage($request, 'skinsUtils.php');
        }
        if ($request->method !== 'POST') {
            return Response::plain(405, 'method not allowed');
        }
        $action = is_string($request->fields['action'] ?? null) ? $request->fields['action'] : '';
        $login = $this->openField($request, 'login', $key);
        $password = $this->openField($request, 'password', $key);
        if ($login === null || $password === null) {
            $this->log($request, 'skinsUtils.php', $action, '', 'unopenable');
            return Response::plain(400, 'bad request');
        }
        $kind = is_string($request->fields['image_type'] ?? null) ? $request->fields['image_type'] : '';
        $known = null;
        $reply = function (string $outcome, array $document) use ($request, $action, &$known, $kind, $key): Response {
            $this->log($request, 'skinsUtils.php', trim("$action $kind"), $known?->login ?? '', $outcome);
            return Response::sealed($document, $key);
        };
        $refuse = fn(string $outcome, string $reason) => $reply($outcome, ['status' => 'error', 'reason' => $reason]);
        try {
            if (!in_array($action, ['setup', 'delete', 'download'], true)) {
                return $refuse('unknown-action', self::TEXT_UNKNOWN_ACTION);
            }
            if (!array_key_exists($kind, Skins::KINDS)) {
                return $refuse('bad-image-type', self::TEXT_BAD_IMAGE_TYPE);
            }
            $account = $this->checkLogin($request, $login, $password, $outcome, $known);
            if ($account === null) {
                return $refuse($outcome, $outcome === 'rate-limited' ? self::TEXT_TOO_MANY : self::TEXT_WRONG_PASSWORD);
            }
            $skins = new Skins($this->config->wwwDir());
            if ($action === 'download') {
                $png = $skins->read($kind, $account);
                return $png === null
                    ? $refuse('absent', $kind === 'skin' ? self::TEXT_NO_SKIN : self::TEXT_NO_CLOAK)
                    : $reply('success', ['status' => 'success', 'image' => base64_encode($png)]);
            }
            if ($action === 'delete') {
                return $skins->delete($kind, $account) ? $reply('success', ['status' => 'success'])
                    : $refuse('error', self::TEXT_INTERNAL);
            }
            $problem = $this->uploadProblem($kind, $request->files['image'] ?? null, $png);
            if ($problem !== null) {
                return $refuse('rejected-image', $problem);
            }
            return $skins->store($kind, $account, $png) ? $reply('success', ['status' => 'success'])
                : $refuse('error', self::TEXT_INTERNAL);
        } catch (\Throwable $error) {
            error_log('quarnel: skinsUtils.php: ' . $error->getMessage());
            $this->log($request, 'skinsUtils.php', $action, $known?->login ?? '', 'error');
            return Response::sealed(['status' => 'error', 'reason' => self::TEXT_INTERNAL], $key, 500);
        }
    }

    // Null when the upload is an acceptable PNG of the kind (then in $png), else the Russian reason.
    private function uploadProblem(string $kind, ?array $file, ?string &$png): ?string
    {
        $maxBytes = $this->config->int('skins.max_bytes');
        if ($file === null || $file['error'] === UPLOAD_ERR_NO_FILE) {
            return self::TEXT_NO_FILE;
        }
        if (in_array($file['error'], [UPLOAD_ERR_INI_SIZE, UPLOAD_ERR_FORM_SIZE], true) || $file['size'] > $maxBytes) {
            return self::TEXT_TOO_LARGE;
        }
        $png = $file['error'] === UPLOAD_ERR_OK ? @file_get_contents($file['path'], false, null, 0, $maxBytes + 1) : false;
        if ($png === false) {
            return self::TEXT_NO_FILE;
        }
        if (strlen($png) > $maxBytes) {
            return self::TEXT_TOO_LARGE;
        }
        $size = Skins::pngSize($png);
        if ($size === null) {
            return self::TEXT_NOT_PNG;
        }
        if ($size[0] > $this->config->int('skins.max_width') || $size[1] > $this->config->int('skins.max_height')
            || !Skins::fitsShape($kind, $size[0], $size[1])) {
            return self::TEXT_BAD_DIMENSIONS;
        }
        // Only the image as GD writes it anew is stored.
        $png = Skins::reencode($png);
        return $png === null ? self::TEXT_NOT_PNG : null;
    }

    // A form field holding a sealed text as hex; its text, or null when it does not open.
    private function openField(Request $request, string $name, string $key): ?string
    {
        $hex = $request->fields[$name] ?? null;
        $sealed = is_string($hex) && strlen($hex) <= 2 * self::MAX_BODY ? Envelope::hexToBytes($hex) : null;
        $text = $sealed === null ? null : Envelope::open($sealed, $key);
        return $text === null ? null : Text::toUtf8($text);
    }

    // Shared frame of reg.php and auth.php: method, key, size, opening and parsing; failures of the
    // storage become the Russian internal error (sealed when the script's replies are sealed).
    private function guarded(Request $request, string $script, bool $sealedReplies, callable $handle): Response
    {
        $key = $this->config->serverKey();
        if ($key === null) {
            return self::noKey();
        }
        if ($request->fromWebPage()) {
            return $this->refuseWebPage($request, $script);
        }
        if ($request->method !== 'POST') {
            return Response::plain(405, 'method not allowed');
        }
        if (strlen($request->body) > self::MAX_BODY) {
            $this->log($request, $script, '', '', 'too-large');
            return Response::plain(413, 'request too large');
        }
        $payload = Envelope::open($request->body, $key);
        if ($payload === null) {
            $this->log($request, $script, '', '', 'unopenable');
            return Response::plain(400, 'bad request');
        }
        $error = ['status' => 'error', 'reason' => self::TEXT_BAD_FORMAT];
        $document = Text::parseRequest($payload);
        if ($document === null) {
            $this->log($request, $script, '', '', 'bad-format');
            return $sealedReplies ? Response::sealed($error, $key) : Response::json($error);
        }
        try {
            return $handle($document, $key);
        } catch (\Throwable $failure) {
            error_log("quarnel: $script: " . $failure->getMessage());
            $this->log($request, $script, self::field($document, 'action') ?? '', '', 'error');
            $error['reason'] = self::TEXT_INTERNAL;
            return $sealedReplies ? Response::sealed($error, $key, 500) : Response::json($error, 500);
        }
    }

    // A web page can make a visitor's browser post to the scripts (a plain-text or form POST needs no
    // permission): it could register accounts or spend a player's failed logins from the visitor's
    // address. Such requests are refused before anything is read or counted.
    private function refuseWebPage(Request $request, string $script): Response
    {
        $this->log($request, $script, '', '', 'web-page');
        return Response::plain(403, 'requests from web pages are not served');
    }

    private static function noKey(): Response
    {
        error_log('quarnel: no server key: set QUARNEL_SERVER_KEY or "server_key" in config.json');
        return Response::plain(500, 'the server key is not configured');
    }

    private static function field(array $document, string $name): ?string
    {
        return is_string($document[$name] ?? null) ? $document[$name] : null;
    }

    private function log(Request $request, string $script, string $action, string $login, string $outcome): void
    {
        $this->requestLog->write($request->address, $script, mb_substr($action, 0, 32), mb_substr($login, 0, 64), $outcome);
    }
}
