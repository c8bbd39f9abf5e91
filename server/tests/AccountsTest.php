<?php
declare(strict_types=1);

use Quarnel\Config;
use Quarnel\Envelope;
use Quarnel\Handlers;
use Quarnel\Request;
use Quarnel\Response;

const DEMO_KEY = 'QuarnelDemoServerKey';
const BASE = 'http://games.example.test/api/launcher/v1';

final class Backend
{
    /** Unix time in seconds; a fraction moves on by less than a second */
    public int|float $now = 1000000;
    public readonly Handlers $handlers;
    public string $address = '10.0.0.1';
    public string $userAgent = '';

    public function __construct(public readonly string $state)
    {
        $this->handlers = new Handlers(Config::load($state), fn() => $this->now);
    }

    public function post(string $script, string $body): Response
    {
        $request = new Request('POST', $body, $this->address, BASE, userAgent: $this->userAgent);
        return match ($script) {
            'reg.php' => $this->handlers->register($request),
            'auth.php' => $this->handlers->authorize($request),
        };
    }

    // Sends a sealed JSON request; the reply as a JSON document (opened when sealed), or null.
    public function call(string $script, array $request, string $key = DEMO_KEY): ?array
    {
        $reply = $this->post($script, Envelope::seal(json_encode($request, JSON_UNESCAPED_UNICODE), $key));
        $text = $script === 'auth.php' ? Envelope::open($reply->body, $key) : $reply->body;
        return $text === null ? null : json_decode($text, true);
    }

    public function register(string $login, string $password): ?array
    {
        return $this->call('reg.php', ['action' => 'auth', 'login' => $login, 'password' => strtoupper(bin2hex($password))]);
    }

    public function preauth(string $login, string $password): ?array
    {
        return $this->call('auth.php', ['action' => 'preauth', 'login' => $login, 'password' => strtoupper(bin2hex($password))]);
    }

    public function auth(string $login, string $password, string $token): ?array
    {
        return $this->call('auth.php', ['action' => 'auth', 'login' => $login, 'password' => strtoupper(bin2hex($password)), 'token' => $token]);
    }

    // Both phases, as the launcher runs them.
    public function login(string $login, string $password): ?array
    {
        $first = $this->preauth($login, $password);
        return ($first['status'] ?? '') === 'success' ? $this->auth($login, $password, $first['token']) : $first;
    }
}

return [
    'registration answers in plain JSON and refuses what it cannot take' => function () {
        $backend = new Backend(make_state());
        same(['status' => 'success'], $backend->register('Alex', 'password1'));
        same(['status' => 'success'], $backend->register('Ива"н', 'пароль12'));
        foreach ([
            [['action' => 'auth', 'login' => 'ALEX', 'password' => '70617373776F726431'], Handlers::TEXT_LOGIN_TAKEN],
            [['action' => 'auth', 'login' => 'ab', 'password' => '70617373776F726431'], 'Логин должен содержать от 3 до 32 символов!'],
            [['action' => 'auth', 'login' => 'New Player', 'password' => '70617373776F726431'], 'Логин не должен содержать пробелов, невидимых и управляющих символов!'],
            [['action' => 'auth', 'login' => 'Player', 'password' => '7061'], 'Пароль должен содержать от 6 до 128 символов!'],
            [['action' => 'auth', 'login' => 'Player'], Handlers::TEXT_BAD_FORMAT],
            [['action' => 'auth', 'login' => 'Player', 'password' => 12345678], Handlers::TEXT_BAD_FORMAT],
            [['action' => 'register', 'login' => 'Player', 'password' => '70617373776F726431'], Handlers::TEXT_UNKNOWN_ACTION],
        ] as [$request, $reason]) {
            same(['status' => 'error', 'reason' => $reason], $backend->call('reg.php', $request), json_encode($request));
        }
        $reply = $backend->post('reg.php', Envelope::seal('{"action":"auth","login":"Nope","password":"70617373776F726431"}', DEMO_KEY));
        same('application/json; charset=utf-8', $reply->contentType);
    },

    'look-alike and invisible logins are refused or found taken; the login is kept composed' => function () {
        $backend = new Backend(make_state(['registrations' => ['per_address' => 100]]));
        same(['status' => 'success'], $backend->register('Steve', 'password1'));
        same(['status' => 'success'], $backend->register("Zoe\u{0308}", 'password1'));
        same(['status' => 'success'], $backend->register('space', 'password1'));
        same(['status' => 'success'], $backend->register('Home', 'password1'));
        foreach (["\u{017F}teve", "\u{FB06}eve", 'STEVE', 'Zoë', "\u{0455}\u{0440}\u{0430}\u{0441}\u{0435}", "\u{0405}\u{0420}\u{0410}\u{0421}\u{0415}",
                     "\u{041D}\u{043E}\u{041C}\u{0435}"] as $login) {
            same(['status' => 'error', 'reason' => Handlers::TEXT_LOGIN_TAKEN], $backend->register($login, 'password1'), $login);
        }
        foreach (["St\u{0435}ve", "Steve\u{3164}", "Steve\u{2800}", "Ste\u{034F}ve", 'Steve%20', "\u{0301}\u{0301}\u{0301}",
                     "Alex\u{0301}\u{0301}\u{0301}"] as $login) {
            same('error', $backend->register($login, 'password1')['status'], json_encode($login));
        }
        same('Zoë', $backend->login("zoe\u{0308}", 'password1')['user_info']['login'], 'stored composed');
        same('Steve', $backend->login("\u{017F}teve", 'password1')['user_info']['login']);
        // Whatever a login request carries, it is an answer, not a failure of the database.
        same(Handlers::TEXT_WRONG_PASSWORD, $backend->preauth(str_repeat("\u{FDFA}", 100), 'password1')['reason']);
    },

    'registrations from one address are limited within the window' => function () {
        $backend = new Backend(make_state());
        $outcomes = [];
        for ($i = 0; $i < 30; $i++) {
            $outcomes[] = $backend->register("Player$i", 'password1')['reason'] ?? 'success';
        }
        same(array_merge(array_fill(0, 10, 'success'), array_fill(0, 20, Handlers::TEXT_TOO_MANY_REGISTRATIONS)), $outcomes);
        same(Handlers::TEXT_WRONG_PASSWORD, $backend->preauth('Player10', 'password1')['reason'], 'no account was made');
        $backend->address = '10.0.0.2';
        same(['status' => 'success'], $backend->register('Other', 'password1'), 'another address');
        $backend->address = '10.0.0.1';
        $backend->now += 3601;
        same(['status' => 'success'], $backend->register('Later', 'password1'), 'after the window');
    },

    'a registration password sent as typed logs in like one sent in hex' => function () {
        $backend = new Backend(make_state());
        same(['status' => 'success'], $backend->call('reg.php', ['action' => 'auth', 'login' => 'Typed', 'password' => 'пароль 12']));
        same('success', $backend->login('typed', 'пароль 12')['status']);
    },

    'requests written in CP1251 are read as such' => function () {
        $backend = new Backend(make_state());
        $request = mb_convert_encoding('{"action":"auth","login":"Иван","password":"' . strtoupper(bin2hex(mb_convert_encoding('пароль12', 'Windows-1251', 'UTF-8'))) . '"}', 'Windows-1251', 'UTF-8');
        same('{"status":"success"}', $backend->post('reg.php', Envelope::seal($request, DEMO_KEY))->body);
        same('Иван', $backend->login('иван', 'пароль12')['user_info']['login']);
    },

    'requests that do not open get a plain 400; other methods and a missing key are refused' => function () {
        $backend = new Backend(make_state());
        foreach (['reg.php', 'auth.php'] as $script) {
            $reply = $backend->post($script, Envelope::seal('{"action":"auth"}', 'AnotherServerKey0000'));
            same(400, $reply->status, $script);
            same('text/plain; charset=utf-8', $reply->contentType);
            same(400, $backend->post($script, 'action=auth&login=x')->status, $script);
            same(413, $backend->post($script, str_repeat('x', Handlers::MAX_BODY + 1))->status, $script);
        }
        same(405, $backend->handlers->authorize(new Request('GET', '', '10.0.0.1', BASE))->status);
        same(['status' => 'error', 'reason' => Handlers::TEXT_BAD_FORMAT], $backend->call('reg.php', ['login', 'password']));
        $noKey = new Backend(make_state(['demo' => false]));
        same(500, $noKey->post('auth.php', Envelope::seal('{}', DEMO_KEY))->status);
    },

    'the key comes from the environment, then the file, then the demo placeholder' => function () {
        $fromFile = new Backend(make_state(['demo' => true, 'server_key' => 'FileServerKey0000000']));
        same(['status' => 'success'], $fromFile->call('reg.php', ['action' => 'auth', 'login' => 'Alex', 'password' => 'password1'], 'FileServerKey0000000'));
        putenv('QUARNEL_SERVER_KEY=EnvServerKey00000000');
        try {
            same(['status' => 'success'], $fromFile->call('reg.php', ['action' => 'auth', 'login' => 'Bob', 'password' => 'password1'], 'EnvServerKey00000000'));
            same(400, $fromFile->post('reg.php', Envelope::seal('{}', 'FileServerKey0000000'))->status);
        } finally {
            putenv('QUARNEL_SERVER_KEY');
        }
    },

    'a successful login carries the launcher, the player and the catalogue' => function () {
        $catalogue = ['servers' => [
            ['name' => 'Один', 'port' => 25565, 'client_folder' => 'clients/one', 'addons' => [['id' => 'a', 'files' => []]], 'extra' => new stdClass()],
            ['name' => 'Two', 'client_folder' => 'clients\\two', 'checked_folders' => [['path' => 'mods', 'mask' => '*.jar']]],
        ], 'java_info' => ['java64_folder' => 'java/jre17', 'java_version' => 17, 'checked_folders' => []]];
        $backend = new Backend(make_state(['launcher' => ['version' => 9, 'hash64' => 'abc', 'link64' => 'https://x.test/L.exe']], $catalogue));
        $backend->register('Alex', 'password1');
        $first = $backend->preauth('alex', 'password1');
        same('success', $first['status']);
        same(1, preg_match('/\A[0-9a-f]{64}\z/', $first['token']), 'a 64-digit token');
        $reply = $backend->auth('alex', 'password1', $first['token']);
        same('success', $reply['status']);
        same(['version' => 9, 'hash64' => 'abc', 'link64' => 'https://x.test/L.exe'], $reply['launcher_info']);
        same(['login', 'access_token', 'uuid'], array_keys($reply['user_info']), 'no skin, no cloak');
        same('Alex', $reply['user_info']['login']);
        same(json_decode(json_encode($catalogue), true), $reply['servers_info']);
        // An empty object stays an object on its way through.
        $raw = Envelope::open($backend->post('auth.php', Envelope::seal(json_encode(['action' => 'auth', 'login' => 'Alex',
            'password' => '70617373776F726431', 'token' => $backend->preauth('Alex', 'password1')['token']]), DEMO_KEY))->body, DEMO_KEY);
        check(str_contains($raw, '"extra":{}'), 'an empty object became ' . $raw);
        $again = $backend->login('ALEX', 'password1');
        same($reply['user_info']['uuid'], $again['user_info']['uuid'], 'the UUID is stable');
        check($reply['user_info']['access_token'] !== $again['user_info']['access_token'], 'a fresh access token');
    },

    'launcher_info is the build of the platform the launcher names, else the top-level record' => function () {
        $top = ['version' => 8, 'hash64' => str_repeat('a', 32), 'link64' => 'https://x.test/Quarnel.exe'];
        $windows = ['version' => 12, 'hash64' => str_repeat('b', 32), 'link64' => 'https://x.test/launcher/windows/Quarnel-12.exe'];
        $linux = ['version' => 11, 'hash64' => str_repeat('c', 32), 'link64' => 'https://x.test/launcher/linux/quarnel-11'];
        $both = ['launcher' => $top + ['builds' => ['windows' => $windows, 'linux' => $linux]]];
        $windowsOnly = ['launcher' => $top + ['builds' => ['windows' => $windows]]];
        $incomplete = ['launcher' => $top + ['builds' => ['linux' => ['version' => 11, 'hash64' => str_repeat('c', 32)]]]];
        $defaults = ['version' => 8, 'hash64' => '', 'link64' => ''];
        foreach ([
            [$both, 'QuarnelLauncher/8 (1.4.0; windows)', $windows],
            [$both, 'QuarnelLauncher/8 (1.4.0; linux)', $linux],
            [$both, 'QuarnelLauncher/11 (1.4.0-rc1; build 7; linux)', $linux],
            [$both, 'QuarnelLauncher/8 (1.4.0)', $top],
            [$both, '', $top],
            [$both, 'Mozilla/5.0 (X11; linux)', $top],
            [$both, 'curl/8.5.0', $top],
            [$both, 'QuarnelLauncher/8 (1.4.0; Linux)', $top],
            [$both, 'QuarnelLauncher/8 (1.4.0;linux)', $top],
            [$both, 'QuarnelLauncher/8 (linux)', $top],
            [$both, 'QuarnelLauncher/8 (1.4.0; linux) curl/8.5.0', $top],
            [$both, 'QuarnelLauncher/8 (1.4.0; macos)', $top],
            [$both, 'quarnellauncher/8 (1.4.0; linux)', $top],
            [$windowsOnly, 'QuarnelLauncher/8 (1.4.0; linux)', $top],
            [$incomplete, 'QuarnelLauncher/8 (1.4.0; linux)', $top],
            [['launcher' => $top], 'QuarnelLauncher/8 (1.4.0; windows)', $top],
            [[], 'QuarnelLauncher/8 (1.4.0; linux)', $defaults],
        ] as [$config, $userAgent, $expected]) {
            $backend = new Backend(make_state($config));
            $backend->register('Alex', 'password1');
            $backend->userAgent = $userAgent;
            same($expected, $backend->login('Alex', 'password1')['launcher_info'] ?? null, "$userAgent with " . json_encode($config));
        }
    },

    'tokens are single-use, bound to the login and short-lived' => function () {
        $backend = new Backend(make_state());
        $backend->register('Alex', 'password1');
        $backend->register('Bob', 'password2');
        $refused = ['status' => 'error', 'reason' => Handlers::TEXT_BAD_TOKEN];
        $token = $backend->preauth('Alex', 'password1')['token'];
        same('success', $backend->auth('Alex', 'password1', $token)['status']);
        same($refused, $backend->auth('Alex', 'password1', $token), 'used twice');
        same($refused, $backend->auth('Bob', 'password2', $backend->preauth('Alex', 'password1')['token']), 'another login');
        $token = $backend->preauth('Alex', 'password1')['token'];
        $backend->now += 61;
        same($refused, $backend->auth('Alex', 'password1', $token), 'after 61 s');
        same(['status' => 'error', 'reason' => Handlers::TEXT_WRONG_PASSWORD],
            $backend->auth('Alex', 'wrong-pass', $backend->preauth('Alex', 'password1')['token']), 'the password is checked again');
        same(['status' => 'error', 'reason' => Handlers::TEXT_BAD_FORMAT],
            $backend->call('auth.php', ['action' => 'auth', 'login' => 'Alex', 'password' => '70617373776F726431']), 'no token');
        same(['status' => 'error', 'reason' => Handlers::TEXT_UNKNOWN_ACTION],
            $backend->call('auth.php', ['action' => 'logout', 'login' => 'Alex', 'password' => '70617373776F726431']));
    },

    'repeated failures lock the login out for the address that failed, right password or not' => function () {
        $backend = new Backend(make_state());
        $backend->register('Alice', 'password1');
        $wrong = ['status' => 'error', 'reason' => Handlers::TEXT_WRONG_PASSWORD];
        $locked = ['status' => 'error', 'reason' => Handlers::TEXT_TOO_MANY];
        for ($i = 0; $i < 5; $i++) {
            same($wrong, $backend->preauth('ALICE', "wrong-$i"));
        }
        same($locked, $backend->preauth('alice', 'password1'));
        $backend->address = '10.0.0.2';
        same('success', $backend->login('alice', 'password1')['status'] ?? null, 'from another address');
        $backend->address = '10.0.0.1';
        $backend->now += 301;
        same('success', $backend->login('Alice', 'password1')['status'], 'after the window');
        same($wrong, $backend->preauth('Nobody', 'password1'), 'an unknown login reads like a wrong password');
        // One address guessing across many logins is stopped too.
        $backend->address = '10.0.0.3';
        for ($i = 0; $i < 20; $i++) {
            same($wrong, $backend->preauth("guess$i", 'password1'));
        }
        same($locked, $backend->preauth('Alice', 'password1'), 'twenty failures of one address');
    },

    'a guessing attack spread over many addresses is slowed; the right password still gets in' => function () {
        $backend = new Backend(make_state());
        $backend->register('Alice', 'password1');
        $backend->address = '10.0.0.50';
        same('success', $backend->login('Alice', 'password1')['status'], 'the player\'s usual address');
        // A burst at one instant: 20 addresses, 5 guesses each. After 10 failures of the login its password
        // is checked once a second; an attempt that finds the turn taken is refused at once.
        $verdicts = [];
        for ($address = 1; $address <= 20; $address++) {
            $backend->address = "10.1.0.$address";
            for ($i = 0; $i < 5; $i++) {
                $reason = $backend->preauth('alice', "guess-$address-$i")['reason'];
                $verdicts[$reason] = ($verdicts[$reason] ?? 0) + 1;
            }
        }
        same([Handlers::TEXT_WRONG_PASSWORD => 11, Handlers::TEXT_TOO_MANY => 89], $verdicts);
        $backend->address = '10.0.0.50';
        same('success', $backend->login('alice', 'password1')['status'], 'from an address that logged in before');
        $backend->address = '10.2.0.1';
        same(Handlers::TEXT_TOO_MANY, $backend->preauth('alice', 'password1')['reason'], 'a new address while the turn is taken');
        $backend->now += 1;
        same('success', $backend->preauth('alice', 'password1')['status'], 'a new address once the turn is free');
    },

    'addresses the limits refuse take no turns: during their flood the right password gets in from a new address' => function () {
        $backend = new Backend(make_state());
        $backend->register('Alice', 'password1');
        // Five failures from each of two addresses: both are refused, and the login is under attack.
        foreach (['10.1.0.1', '10.1.0.2'] as $address) {
            $backend->address = $address;
            for ($i = 0; $i < 5; $i++) {
                same(Handlers::TEXT_WRONG_PASSWORD, $backend->preauth('alice', "guess-$i")['reason']);
            }
        }
        // One of them keeps sending, ten attempts a second; the player tries now and then from elsewhere.
        for ($step = 1; $step <= 40; $step++) {
            $backend->now += 0.1;
            $backend->address = '10.1.0.' . ($step % 2 + 1);
            same(Handlers::TEXT_TOO_MANY, $backend->preauth('alice', "flood-$step")['reason']);
            if ($step % 10 === 5) {
                $backend->address = "10.3.0.$step";
                same('success', $backend->login('alice', 'password1')['status'] ?? null, "a new address at step $step");
            }
        }
    },

    'a login with a control character is refused before the database, as a wrong password that is not counted' => function () {
        $state = make_state();
        $backend = new Backend($state);
        $backend->register('Alice', 'password1');
        $skins = new Handlers(Config::load($state));
        foreach (["Alice\0junk", "Alice\0", "\0Alice", "Alice\x01", "Ali\x7Fce", "Alice\u{0085}"] as $login) {
            same(['status' => 'error', 'reason' => Handlers::TEXT_WRONG_PASSWORD], $backend->login($login, 'password1'), json_encode($login));
            $reply = $skins->skins(new Request('POST', '', $backend->address, BASE, ['action' => 'download', 'image_type' => 'skin',
                'login' => Envelope::bytesToHex(Envelope::seal($login, DEMO_KEY)), 'password' => Envelope::bytesToHex(Envelope::seal('password1', DEMO_KEY))]));
            same(Handlers::TEXT_WRONG_PASSWORD, json_decode(Envelope::open($reply->body, DEMO_KEY), true)['reason'], 'skins: ' . json_encode($login));
        }
        same(array_fill(0, 12, 'invalid'), array_column(array_slice(read_log($state), 1), 'outcome'));
        same('Alice', $backend->login('alice', 'password1')['user_info']['login'] ?? null, 'no failure was counted');
    },

    'the request log names outcomes and never secrets' => function () {
        $state = make_state();
        $backend = new Backend($state);
        $backend->register('Alex', 'password1');
        $token = $backend->preauth('Alex', 'password1')['token'];
        $access = $backend->auth('Alex', 'password1', $token)['user_info']['access_token'];
        $backend->preauth('Alex', 'bad-password');
        $backend->post('auth.php', 'not sealed');
        same([
            ['reg.php', 'auth', 'Alex', 'success'], ['auth.php', 'preauth', 'Alex', 'success'], ['auth.php', 'auth', 'Alex', 'success'],
            ['auth.php', 'preauth', 'Alex', 'wrong-password'], ['auth.php', '', '', 'unopenable'],
        ], array_map(fn($line) => [$line['script'], $line['action'], $line['login'], $line['outcome']], read_log($state)));
        $log = file_get_contents("$state/requests.log");
        foreach (['password1', strtoupper(bin2hex('password1')), 'bad-password', $token, $access, DEMO_KEY] as $secret) {
            same(false, str_contains($log, $secret), "the log holds $secret");
        }
    },

    'the request log keeps no text of logins that name no account, and is rotated by size' => function () {
        $state = make_state(['request_log' => ['max_bytes' => 4000, 'keep' => 2]]);
        $backend = new Backend($state);
        $backend->register('Alex', 'password1');
        // A player who typed the password into the login box.
        $backend->preauth('MySecret-pass1', 'password1');
        $backend->preauth('ALEX', 'wrong-password');
        $backend->register('Bad Login', 'password1');
        $backend->call('auth.php', ['action' => 'logout', 'login' => 'MySecret-pass2', 'password' => '00']);
        same([['reg.php', 'Alex', 'success'], ['auth.php', '', 'wrong-password'], ['auth.php', 'Alex', 'wrong-password'],
            ['reg.php', '', 'invalid'], ['auth.php', '', 'unknown-action']],
            array_map(fn($line) => [$line['script'], $line['login'], $line['outcome']], read_log($state)));
        check(!str_contains(file_get_contents("$state/requests.log"), 'MySecret'), 'the typed text is in the log');
        for ($i = 0; $i < 100; $i++) {
            $backend->post('auth.php', 'x');
        }
        foreach (['requests.log', 'requests.log.1', 'requests.log.2'] as $file) {
            check(is_file("$state/$file"), "$file is missing");
            check(filesize("$state/$file") <= 4000, "$file is too large");
        }
        check(!file_exists("$state/requests.log.3"), 'more old logs than kept');
        same('unopenable', read_log($state)[0]['outcome']);
        same(0640, fileperms("$state/requests.log") & 0777);
    },

    'a catalogue that would send the launcher outside its folder is not served' => function () {
        foreach ([
            ['servers' => [['client_folder' => '../outside']]],
            ['servers' => [['client_folder' => '/etc']]],
            ['servers' => [['client_folder' => 'C:\\Games']]],
            ['servers' => [['client_folder' => 'clients/one/']]],
            ['servers' => [['client_folder' => 'clients/one', 'checked_folders' => [['path' => 'mods\\..\\..']]]]],
            ['servers' => [['client_folder' => 'clients/one']], 'java_info' => ['java64_folder' => '..']],
            ['servers' => []],
            ['servers' => [['name' => 'no folder']]],
        ] as $catalogue) {
            $backend = new Backend(make_state([], $catalogue));
            $backend->register('Alex', 'password1');
            same(['status' => 'error', 'reason' => Handlers::TEXT_NO_CATALOGUE], $backend->login('Alex', 'password1'), json_encode($catalogue));
        }
    },
];
