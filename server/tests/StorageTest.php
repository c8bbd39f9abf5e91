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
        same(7, $storage->loginFailures('Alex', 1000), 'failures of the login from all addresses');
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

    'a login\'s turns come one per interval, and none beyond the longest wait' => function () {
        $storage = test_storage();
        same([0, 1000, 2000, null], array_map(fn() => $storage->takeLoginTurn('Alex', 50000, 1000, 2000), range(1, 4)));
        same(0, $storage->takeLoginTurn('bob', 50000, 1000, 2000), 'another login');
        same(1500, $storage->takeLoginTurn('ALEX', 51500, 1000, 2000), 'half a second later: the next free turn');
        same(0, $storage->takeLoginTurn('alex', 60000, 1000, 2000), 'once the turns have passed');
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
