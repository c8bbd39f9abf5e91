<?php
declare(strict_types=1);

use Quarnel\Storage;

function test_storage(): Storage
{
    return new Storage(test_pdo(), 4);
}

return [
    'accounts are unique regardless of letter case, and keep the login as registered' => function () {
        $storage = test_storage();
        $alex = $storage->createAccount('Alex', 'password1', 100);
        $ivan = $storage->createAccount('Ива"н', 'пароль12', 101);
        check($alex !== null && $ivan !== null);
        same(null, $storage->createAccount('ALEX', 'other-pass', 102));
        same(null, $storage->createAccount('ИВА"Н', 'other-pass', 102));
        same('Alex', $storage->findAccount('aLEX')?->login);
        same($ivan->uuid, $storage->findAccount('ива"н')?->uuid);
        same(1, preg_match('/\A[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}\z/', $alex->uuid), 'a version 4 UUID without dashes');
        same(['Alex', 'Ива"н'], array_map(fn($account) => $account->login, $storage->listAccounts()));
    },

    'passwords are checked against the stored hash only' => function () {
        $storage = test_storage();
        $long = str_repeat('x', 80);
        $storage->createAccount('Alex', 'password1', 100);
        $storage->createAccount('Long', $long . 'A', 100);
        same('Alex', $storage->checkPassword('alex', 'password1')?->login);
        same(null, $storage->checkPassword('alex', 'Password1'));
        same(null, $storage->checkPassword('nobody', 'password1'));
        // bcrypt alone would stop reading after 72 bytes.
        same(null, $storage->checkPassword('Long', $long . 'B'));
        same('Long', $storage->checkPassword('Long', $long . 'A')?->login);
    },

    'a pre-authorization token works once, for its own account, within its lifetime' => function () {
        $storage = test_storage();
        $alex = $storage->createAccount('Alex', 'password1', 0);
        $bob = $storage->createAccount('Bob', 'password1', 0);
        $token = $storage->issuePreauthToken($alex, 1000, 60);
        same(64, strlen($token));
        same(false, $storage->consumePreauthToken($bob, $token, 1001), 'another account');
        same(true, $storage->consumePreauthToken($alex, $token, 1060), 'at the end of its lifetime');
        same(false, $storage->consumePreauthToken($alex, $token, 1060), 'a second use');
        $late = $storage->issuePreauthToken($alex, 2000, 60);
        same(false, $storage->consumePreauthToken($alex, $late, 2061), 'expired');
        same(false, $storage->consumePreauthToken($alex, '', 2000), 'empty');
    },

    'each login gets a fresh access token and only the last one matches' => function () {
        $storage = test_storage();
        $alex = $storage->createAccount('Alex', 'password1', 0);
        $first = $storage->issueAccessToken($alex, 10);
        $second = $storage->issueAccessToken($alex, 20);
        check($first !== $second);
        same(false, $storage->accessTokenMatches($alex, $first));
        same(true, $storage->accessTokenMatches($alex, $second));
    },

    'failed logins lock a login out for one address, and an address out of every login' => function () {
        $storage = test_storage();
        $attempt = fn(string $login, string $address, int $now) => $storage->reserveLoginAttempt($login, $address, $now, 5, 20, 300);
        for ($i = 0; $i < 5; $i++) {
            same(true, $attempt($i % 2 ? 'Alex' : 'ALEX', '10.0.0.1', 1000 + $i));
        }
        same(false, $attempt('alex', '10.0.0.1', 1010), 'five failures of the login from this address');
        same(true, $attempt('alex', '10.0.0.2', 1010), 'another address');
        same(true, $attempt('bob', '10.0.0.1', 1010), 'another login');
        same(true, $attempt('alex', '10.0.0.1', 1000 + 301), 'the first failures left the window');
        same(6, $storage->loginFailures('Alex', 1001), 'failures of the login from all addresses');
        for ($i = 0; $i < 20; $i++) {
            same(true, $attempt("user$i", '10.0.0.7', 2000));
        }
        same(false, $attempt('fresh', '10.0.0.7', 2001), 'twenty failures of one address');
        same(true, $attempt('fresh', '10.0.0.8', 2001), 'another address');
    },

    'a success forgets the failures of its login from its address and remembers the address' => function () {
        $storage = test_storage();
        $alex = $storage->createAccount('Alex', 'password1', 0);
        for ($i = 0; $i < 5; $i++) {
            $storage->reserveLoginAttempt('Alex', '10.0.0.1', 1000, 5, 20, 300);
            $storage->reserveLoginAttempt('Alex', '10.0.0.2', 1000, 5, 20, 300);
        }
        same(false, $storage->isKnownAddress($alex, '10.0.0.1', 0));
        $storage->loginSucceeded($alex, 'alex', '10.0.0.1', 1001);
        same(true, $storage->reserveLoginAttempt('Alex', '10.0.0.1', 1001, 5, 20, 300));
        same(false, $storage->reserveLoginAttempt('Alex', '10.0.0.2', 1001, 5, 20, 300), 'the other address stays locked');
        same(true, $storage->isKnownAddress($alex, '10.0.0.1', 1001));
        same(false, $storage->isKnownAddress($alex, '10.0.0.1', 1002), 'seen before the given time');
        same(false, $storage->isKnownAddress($alex, '10.0.0.2', 0));
    },

    'a login under attack gets one checked attempt per interval, and the limits refuse before any turn is taken' => function () {
        $storage = test_storage();
        // Attempts that need a turn once the login has ten failures within the window; times in milliseconds.
        $attempt = fn(string $login, string $address, int $ms) => $storage->reserveLoginAttempt($login, $address, intdiv($ms, 1000),
            5, 20, 300, 10, 1000, $ms);
        for ($i = 0; $i < 5; $i++) {
            same([true, true], [$attempt('Alex', '10.0.0.1', 50000), $attempt('Alex', '10.0.0.2', 50000)]);
        }
        for ($i = 0; $i < 5; $i++) {
            same(false, $attempt('alex', '10.0.0.1', 50000 + $i), 'an address at its limit');
        }
        same(true, $attempt('alex', '10.0.0.3', 50010), 'the turn was left for another address');
        same(false, $attempt('alex', '10.0.0.4', 50500), 'the turn is taken for a second');
        same(true, $attempt('bob', '10.0.0.4', 50500), 'another login is not under attack');
        same(true, $storage->reserveLoginAttempt('alex', '10.0.0.5', 50, 5, 20, 300), 'an attempt that needs no turn');
        same(true, $attempt('ALEX', '10.0.0.4', 51010), 'the next turn');
        same(13, $storage->loginFailures('alex', 0), 'refused attempts are not counted');
    },

    'accounts of an older database keep logging in under the new login rule' => function () {
        // The first release's tables, with keys made by lowercasing: look-alikes could register then.
        $db = test_pdo();
        $db->exec('CREATE TABLE accounts (uuid CHAR(32) NOT NULL PRIMARY KEY, login VARCHAR(64) NOT NULL,
            login_key VARCHAR(128) NOT NULL UNIQUE, password_hash VARCHAR(255) NOT NULL, created_at BIGINT NOT NULL,
            access_token_hash CHAR(64), access_token_issued_at BIGINT)');
        $db->exec('CREATE TABLE preauth_tokens (token_hash CHAR(64) NOT NULL PRIMARY KEY, account_uuid CHAR(32) NOT NULL, expires_at BIGINT NOT NULL)');
        $db->exec('CREATE TABLE login_failures (login_key VARCHAR(128) NOT NULL, address VARCHAR(64) NOT NULL, failed_at BIGINT NOT NULL)');
        $old = ['Steve' => 1, "\u{017F}teve" => 2, 'Zoë' => 3, "Zoe\u{0308}" => 4, "St\u{0435}ve" => 5, 'Steve%20' => 6, "Steve\u{3164}" => 7];
        $insert = $db->prepare('INSERT INTO accounts (uuid, login, login_key, password_hash, created_at) VALUES (?, ?, ?, ?, ?)');
        foreach ($old as $login => $n) {
            $insert->execute([str_repeat((string)$n, 32), $login, mb_strtolower($login),
                password_hash(base64_encode(hash_hmac('sha256', "password$n", 'quarnel-password', true)), PASSWORD_BCRYPT, ['cost' => 4]), $n]);
        }
        $storage = new Storage($db, 4);
        foreach ($old as $login => $n) {
            same(str_repeat((string)$n, 32), $storage->checkPassword($login, "password$n")?->uuid, json_encode($login));
            if (mb_strtolower(mb_strtoupper($login)) === mb_strtolower($login)) {
                same(str_repeat((string)$n, 32), $storage->checkPassword(mb_strtoupper($login), "password$n")?->uuid, 'in capitals');
            }
        }
        same(str_repeat('1', 32), $storage->findAccount('Ｓｔｅｖｅ')?->uuid, 'the first of the look-alikes has the new key');
        same(null, $storage->createAccount("\u{FB06}eve", 'password9', 10), 'a new look-alike');
        same(null, $storage->createAccount("\u{0405}teve", 'password9', 10), 'a look-alike in another script');
    },

    'a state\'s storage is on the suite\'s database' => function () {
        same(test_database(), Storage::open(Quarnel\Config::load(make_state()))->driver());
    },

    'the schema is created once and the data survives reopening' => function () {
        $dsn = test_database() === 'pgsql' ? TestPostgres::get()->newSchemaDsn() : 'sqlite:' . temp_dir() . '/accounts.sqlite';
        (new Storage(new PDO($dsn, 'postgres'), 4))->createAccount('Alex', 'password1', 0);
        $reopened = new Storage(new PDO($dsn, 'postgres'), 4);
        same('Alex', $reopened->checkPassword('alex', 'password1')?->login);
    },
];
