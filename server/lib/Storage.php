<?php
// Accounts, pre-authorization tokens and failed logins behind PDO, on SQLite or PostgreSQL. Every statement
// is prepared and the SQL is common to both; where they differ (locking, see transaction()) it says so.
// Times are Unix seconds passed in by the caller.
declare(strict_types=1);

namespace Quarnel;

final class Account
{
    public function __construct(
        public readonly string $uuid,
        public readonly string $login,
        public readonly string $passwordHash,
    ) {
    }
}

final class Storage
{
    private const PASSWORD_PEPPER = 'quarnel-password';

    private \PDO $db;
    private int $passwordCost;

    public function __construct(\PDO $db, int $passwordCost = 10)
    {
        $this->db = $db;
        $this->db->setAttribute(\PDO::ATTR_ERRMODE, \PDO::ERRMODE_EXCEPTION);
        $this->db->setAttribute(\PDO::ATTR_DEFAULT_FETCH_MODE, \PDO::FETCH_ASSOC);
        $this->passwordCost = max(4, min(31, $passwordCost));
        if ($this->driver() === 'sqlite') {
            // Several workers may write at once: a writer waits for the lock instead of failing, and
            // readers do not wait for writers (write-ahead log).
            $this->db->exec('PRAGMA busy_timeout = 10000');
            $this->db->exec('PRAGMA journal_mode = WAL');
        } elseif ($this->db->inTransaction()) {
            // A kept connection whose last request ended inside a transaction (a fatal error): undone.
            $this->db->rollBack();
        }
        $this->createSchema();
    }

    // "sqlite" or "pgsql": the PDO driver in use.
    public function driver(): string
    {
        return $this->db->getAttribute(\PDO::ATTR_DRIVER_NAME);
    }

    public static function open(Config $config): self
    {
        $dsn = $config->dsn();
        // A new SQLite file holds password hashes: readable by its owner and group only.
        $file = str_starts_with($dsn, 'sqlite:') ? substr($dsn, 7) : '';
        if ($file !== '' && $file !== ':memory:' && !file_exists($file) && @touch($file)) {
            @chmod($file, 0640);
        }
        // A PostgreSQL connection costs a server process and a SCRAM exchange (about a fifth of a login's
        // processor time on top of the password check): under a web server each PHP worker keeps its
        // connection for the next request. SQLite opens a file, which costs next to nothing.
        $persistent = str_starts_with($dsn, 'pgsql:') && !in_array(PHP_SAPI, ['cli', 'phpdbg'], true)
            && $config->get('database.persistent', true) !== false;
        $options = [\PDO::ATTR_PERSISTENT => $persistent];
        if (str_starts_with($dsn, 'pgsql:')) {
            // Each statement runs once per request: a named server-side statement (parse, describe, execute,
            // deallocate) costs PostgreSQL more processor time than one unnamed statement whose values still
            // travel apart from the SQL.
            $options[\PDO::PGSQL_ATTR_DISABLE_PREPARES] = true;
        }
        $db = new \PDO($dsn, $config->databaseUser(), $config->databasePassword(), $options);
        return new self($db, $config->int('password_cost'));
    }

    public const SCHEMA_VERSION = 5;

    // Creates the tables on first start and brings an older schema up to date. Several first requests
    // may arrive at once: the work runs under the schema lock, and the version is read again inside it.
    private function createSchema(): void
    {
        if ($this->schemaVersion() === self::SCHEMA_VERSION) {
            return;
        }
        $this->transaction(['quarnel-schema'], function (): void {
            $this->db->exec('CREATE TABLE IF NOT EXISTS quarnel_schema (version INTEGER NOT NULL)');
            $version = $this->schemaVersion();
            if ($version === self::SCHEMA_VERSION) {
                return;
            }
            // Version 0 is a new database or one of the first releases, which had these three tables
            // (without the version table): IF NOT EXISTS keeps their rows.
            $this->db->exec('CREATE TABLE IF NOT EXISTS accounts (
                uuid CHAR(32) NOT NULL PRIMARY KEY,
                login VARCHAR(64) NOT NULL,
                login_key VARCHAR(128) NOT NULL UNIQUE,
                password_hash VARCHAR(255) NOT NULL,
                created_at BIGINT NOT NULL,
                access_token_hash CHAR(64),
                access_token_issued_at BIGINT)');
            $this->db->exec('CREATE TABLE IF NOT EXISTS preauth_tokens (
                token_hash CHAR(64) NOT NULL PRIMARY KEY,
                account_uuid CHAR(32) NOT NULL,
                expires_at BIGINT NOT NULL)');
            $this->db->exec('CREATE TABLE IF NOT EXISTS login_failures (
                login_key VARCHAR(128) NOT NULL,
                address VARCHAR(64) NOT NULL,
                failed_at BIGINT NOT NULL)');
            // Version 2: the addresses each account logged in from, and the turns of logins under attack.
            $this->db->exec('CREATE TABLE IF NOT EXISTS known_addresses (
                account_uuid CHAR(32) NOT NULL,
                address VARCHAR(64) NOT NULL,
                seen_at BIGINT NOT NULL,
                PRIMARY KEY (account_uuid, address))');
            $this->db->exec('CREATE TABLE IF NOT EXISTS login_turns (
                login_key VARCHAR(128) NOT NULL PRIMARY KEY,
                next_at BIGINT NOT NULL)');
            // Version 4: registrations per address.
            $this->db->exec('CREATE TABLE IF NOT EXISTS registrations (
                address VARCHAR(64) NOT NULL,
                registered_at BIGINT NOT NULL)');
            // Version 5: the skeleton keys of each login (Text::skeletonKeys), filled in below. Not unique:
            // accounts of earlier releases may share them.
            if ($version < 5) {
                $this->db->exec('ALTER TABLE accounts ADD COLUMN login_skeleton VARCHAR(128)');
                $this->db->exec('ALTER TABLE accounts ADD COLUMN login_skeleton_capitals VARCHAR(128)');
            }
            foreach (['registrations_address ON registrations (address, registered_at)',
                         'accounts_skeleton ON accounts (login_skeleton)',
                         'accounts_skeleton_capitals ON accounts (login_skeleton_capitals)',
                         'login_failures_login ON login_failures (login_key, failed_at)',
                         'login_failures_address ON login_failures (address, failed_at)',
                         'login_failures_login_address ON login_failures (address, login_key, failed_at)',
                         'known_addresses_time ON known_addresses (seen_at)',
                         'login_failures_time ON login_failures (failed_at)',
                         'preauth_tokens_expiry ON preauth_tokens (expires_at)'] as $index) {
                $this->db->exec("CREATE INDEX IF NOT EXISTS $index");
            }
            if ($version < 3) {
                $this->rekeyAccounts();
            }
            if ($version < 5) {
                $update = $this->db->prepare('UPDATE accounts SET login_skeleton = ?, login_skeleton_capitals = ? WHERE uuid = ?');
                foreach ($this->db->query('SELECT uuid, login FROM accounts')->fetchAll() as $account) {
                    $update->execute([...Text::skeletonKeys($account['login']), $account['uuid']]);
                }
            }
            $this->db->exec('DELETE FROM quarnel_schema');
            $this->db->prepare('INSERT INTO quarnel_schema (version) VALUES (?)')->execute([self::SCHEMA_VERSION]);
        });
    }

    // Version 3 compares logins by NFKC with case folding (Text::loginKey) instead of lowercasing. Accounts
    // keep their logins, passwords and UUIDs; each gets the new key, in order of registration. Where an
    // earlier account already holds that key (look-alikes that the old rule let register, "Steve" and
    // "ſteve"), the later one keeps its old key behind LEGACY_KEY and is found by it (findAccount): each
    // logs in as typed when registering. Logins that today's rule would refuse ("Stеve" with a Cyrillic е,
    // "Steve%20") keep working; "bin/user check" lists them for the administrator.
    private function rekeyAccounts(): void
    {
        $accounts = $this->db->query('SELECT uuid, login FROM accounts ORDER BY created_at, uuid')->fetchAll();
        // Out of the way first, so that no new key meets an old one still in place.
        $this->db->exec("UPDATE accounts SET login_key = 'MOVING ' || uuid");
        $update = $this->db->prepare('UPDATE accounts SET login_key = ? WHERE uuid = ?');
        $taken = [];
        foreach ($accounts as $account) {
            $key = Text::loginKey($account['login']);
            if (isset($taken[$key])) {
                $key = self::LEGACY_KEY . Text::legacyLoginKey($account['login']);
            }
            $taken[$key] = true;
            $update->execute([$key, $account['uuid']]);
        }
    }

    // Before the old key of an account whose new key was taken. No key of today's rule holds capitals or
    // a blank, so the two never meet.
    private const LEGACY_KEY = 'LEGACY ';

    // 0 when there is no schema yet.
    private function schemaVersion(): int
    {
        try {
            $version = $this->db->query('SELECT MAX(version) FROM quarnel_schema')->fetchColumn();
        } catch (\PDOException) {
            return 0;
        }
        return (int)$version;
    }

    // Runs $work in one transaction that holds the named locks, so that what it reads is still true when
    // it writes. The two databases differ here:
    // - SQLite has one writer at a time: BEGIN IMMEDIATE takes the database's write lock up front (waiting
    //   up to busy_timeout), which serialises every such transaction; the names are not needed.
    // - PostgreSQL runs transactions side by side (READ COMMITTED): two of them could both count four
    //   failures and both record a fifth. Each name becomes a transaction-level advisory lock (a 64-bit
    //   hash of the name), taken in sorted order so that two transactions never wait for each other.
    private function transaction(array $locks, callable $work): mixed
    {
        $sqlite = $this->driver() === 'sqlite';
        if ($sqlite) {
            $this->db->exec('BEGIN IMMEDIATE');
        } else {
            $this->db->beginTransaction();
            $locks = array_values(array_unique($locks));
            sort($locks, SORT_STRING);
            $lock = $this->db->prepare('SELECT pg_advisory_xact_lock(hashtextextended(?, 0))');
            foreach ($locks as $name) {
                $lock->execute([$name]);
                $lock->closeCursor();
            }
        }
        try {
            $result = $work();
            $sqlite ? $this->db->exec('COMMIT') : $this->db->commit();
            return $result;
        } catch (\Throwable $error) {
            $sqlite ? $this->db->exec('ROLLBACK') : $this->db->rollBack();
            throw $error;
        }
    }

    // Accounts.

    // The new account, or null when the login (in any letter case) is taken, or an account's login looks
    // like it (a skeleton key in common: "ѕрасе" in Cyrillic beside "space"). The keys are checked and the
    // account made under locks of the keys, so that two look-alikes registering at once do not both pass.
    public function createAccount(string $login, string $password, int $now): ?Account
    {
        $login = Text::storedLogin($login);
        $skeletons = Text::skeletonKeys($login);
        $uuid = bin2hex(random_bytes(16));
        // Version 4 UUID bits, written without dashes as the game expects.
        $uuid[12] = '4';
        $uuid[16] = dechex(8 | (hexdec($uuid[16]) & 3));
        $hash = password_hash(self::prehash($password), PASSWORD_BCRYPT, ['cost' => $this->passwordCost]);
        try {
            $locks = array_map(fn(string $key) => "login-skeleton $key", $skeletons);
            $created = $this->transaction($locks, function () use ($uuid, $login, $skeletons, $hash, $now): bool {
                $taken = $this->db->prepare('SELECT 1 FROM accounts WHERE login_skeleton IN (?, ?) OR login_skeleton_capitals IN (?, ?)');
                $taken->execute([...$skeletons, ...$skeletons]);
                if ($taken->fetchColumn() !== false) {
                    return false;
                }
                $this->db->prepare('INSERT INTO accounts (uuid, login, login_key, login_skeleton, login_skeleton_capitals, password_hash, created_at)
                    VALUES (?, ?, ?, ?, ?, ?, ?)')->execute([$uuid, $login, Text::loginKey($login), ...$skeletons, $hash, $now]);
                return true;
            });
        } catch (\PDOException $error) {
            if ($this->findAccount($login) !== null) {
                return null;
            }
            throw $error;
        }
        return $created ? new Account($uuid, $login, $hash) : null;
    }

    // The account of the login: the one registered under its key, unless an account that kept its old
    // key (see rekeyAccounts) matches the login by that, which is the more exact match.
    public function findAccount(string $login): ?Account
    {
        $legacy = self::LEGACY_KEY . Text::legacyLoginKey($login);
        $statement = $this->db->prepare('SELECT uuid, login, password_hash, login_key FROM accounts WHERE login_key IN (?, ?)');
        $statement->execute([Text::loginKey($login), $legacy]);
        $rows = $statement->fetchAll();
        usort($rows, fn($a, $b) => ($b['login_key'] === $legacy) <=> ($a['login_key'] === $legacy));
        return $rows === [] ? null : new Account($rows[0]['uuid'], $rows[0]['login'], $rows[0]['password_hash']);
    }

    /** @return Account[] by time of registration, then login */
    public function listAccounts(): array
    {
        $rows = $this->db->query('SELECT uuid, login, password_hash FROM accounts ORDER BY created_at, login')->fetchAll();
        return array_map(fn($row) => new Account($row['uuid'], $row['login'], $row['password_hash']), $rows);
    }

    // The account when the login exists and the password is right. An unknown login costs the same time
    // as a wrong password.
    public function checkPassword(string $login, string $password): ?Account
    {
        return $this->verifyPassword($this->findAccount($login), $password);
    }

    // The same for an account already looked up in this request (null: the login does not exist).
    public function verifyPassword(?Account $account, string $password): ?Account
    {
        $valid = password_verify(self::prehash($password), $account?->passwordHash ?? $this->dummyHash());
        return $account !== null && $valid ? $account : null;
    }

    // A bcrypt hash of the configured cost that no password matches, for unknown logins. Written, not
    // made with password_hash(): making one costs as much as a check, and each request would pay it.
    private function dummyHash(): string
    {
        return sprintf('$2y$%02d$', $this->passwordCost) . str_repeat('Quarnel.', 6) . 'Dummy';
    }

    // bcrypt reads at most 72 bytes and stops at a zero byte; a fixed-size digest in Base64 has neither issue.
    private static function prehash(string $password): string
    {
        return base64_encode(hash_hmac('sha256', $password, self::PASSWORD_PEPPER, true));
    }

    // A fresh access token for the game; only its digest is kept.
    public function issueAccessToken(Account $account, int $now): string
    {
        $token = bin2hex(random_bytes(16));
        $this->db->prepare('UPDATE accounts SET access_token_hash = ?, access_token_issued_at = ? WHERE uuid = ?')
            ->execute([hash('sha256', $token), $now, $account->uuid]);
        return $token;
    }

    public function accessTokenMatches(Account $account, string $token): bool
    {
        $statement = $this->db->prepare('SELECT access_token_hash FROM accounts WHERE uuid = ?');
        $statement->execute([$account->uuid]);
        $stored = $statement->fetchColumn();
        return is_string($stored) && hash_equals($stored, hash('sha256', $token));
    }

    // Pre-authorization tokens: random, bound to one account, used once, valid for $lifetime seconds.

    public function issuePreauthToken(Account $account, int $now, int $lifetime): string
    {
        // Expired tokens are refused anyway; clearing them out now and then is enough.
        if (random_int(0, 31) === 0) {
            $this->db->prepare('DELETE FROM preauth_tokens WHERE expires_at < ?')->execute([$now]);
        }
        $token = bin2hex(random_bytes(32));
        $this->db->prepare('INSERT INTO preauth_tokens (token_hash, account_uuid, expires_at) VALUES (?, ?, ?)')
            ->execute([hash('sha256', $token), $account->uuid, $now + $lifetime]);
        return $token;
    }

    // True exactly once for a token issued to this account that has not expired.
    public function consumePreauthToken(Account $account, string $token, int $now): bool
    {
        $statement = $this->db->prepare(
            'DELETE FROM preauth_tokens WHERE token_hash = ? AND account_uuid = ? AND expires_at >= ?');
        $statement->execute([hash('sha256', $token), $account->uuid, $now]);
        return $statement->rowCount() === 1;
    }

    // Registrations. Each costs a password hash: one address gets $limit attempts within the window
    // (counted and recorded in one step, as failed logins are).
    public function reserveRegistration(string $address, int $now, int $limit, int $window): bool
    {
        return $this->transaction(["address $address"], function () use ($address, $now, $limit, $window): bool {
            if (random_int(0, 31) === 0) {
                $this->db->prepare('DELETE FROM registrations WHERE registered_at < ?')->execute([$now - $window]);
            }
            $statement = $this->db->prepare('SELECT COUNT(*) FROM registrations WHERE address = ? AND registered_at >= ?');
            $statement->execute([$address, $now - $window]);
            if ((int)$statement->fetchColumn() >= $limit) {
                return false;
            }
            $this->db->prepare('INSERT INTO registrations (address, registered_at) VALUES (?, ?)')->execute([$address, $now]);
            return true;
        });
    }

    // Failed logins. A login is locked out per sending address: five wrong passwords for "alice" from one
    // address refuse "alice" from that address only, so nobody can lock another player out. One address is
    // also limited over all logins. An attack spread over many addresses is slowed by the login's turns
    // (takeTurn), which addresses the account logged in from before skip.

    // Counts this attempt as a failure in advance, unless it is refused: the login from this address, or the
    // address over all logins, has reached its limit of failures within the window; or the login is under
    // attack ($slowAfter failures from all addresses within the window) and its turn (one per $turnMs) is not
    // free at $nowMs. The limits are read first, so an address they refuse takes no turn from anybody. A
    // refused attempt records nothing and the answer is false. Checking and recording are one step, so
    // attempts that arrive together cannot all pass a count of four; a password found right takes its
    // failure back (loginSucceeded). Every count involves the address, so its lock is the one needed; the
    // turn is one atomic statement of its own. $slowAfter = PHP_INT_MAX: the attempt needs no turn.
    public function reserveLoginAttempt(string $login, string $address, int $now, int $perLogin, int $perAddress, int $window,
                                        int $slowAfter = PHP_INT_MAX, int $turnMs = 1000, ?int $nowMs = null): bool
    {
        $key = Text::loginKey($login);
        $nowMs ??= $now * 1000;
        return $this->transaction(["address $address"], function () use ($key, $address, $now, $perLogin, $perAddress, $window,
                                                                         $slowAfter, $turnMs, $nowMs): bool {
            $since = $now - $window;
            if (random_int(0, 31) === 0) {
                $this->forgetOldEntries($now, $since);
            }
            $statement = $this->db->prepare('SELECT COUNT(*) AS all_logins, SUM(CASE WHEN login_key = ? THEN 1 ELSE 0 END) AS this_login
                FROM login_failures WHERE address = ? AND failed_at >= ?');
            $statement->execute([$key, $address, $since]);
            $counts = $statement->fetch();
            if ((int)$counts['this_login'] >= $perLogin || (int)$counts['all_logins'] >= $perAddress) {
                return false;
            }
            if ($slowAfter !== PHP_INT_MAX && $this->failuresOfKey($key, $since) >= $slowAfter
                && !$this->takeTurn($key, $nowMs, $turnMs)) {
                return false;
            }
            $this->db->prepare('INSERT INTO login_failures (login_key, address, failed_at) VALUES (?, ?, ?)')
                ->execute([$key, $address, $now]);
            return true;
        });
    }

    // Now and then, not on every request: rows that no longer count only take up room.
    private function forgetOldEntries(int $now, int $since): void
    {
        $this->db->prepare('DELETE FROM login_failures WHERE failed_at < ?')->execute([$since]);
        $this->db->prepare('DELETE FROM login_turns WHERE next_at < ?')->execute([$since * 1000]);
        $this->db->prepare('DELETE FROM known_addresses WHERE seen_at < ?')->execute([$now - self::KNOWN_ADDRESS_DAYS * 86400]);
    }

    // An address is known to an account for this long after its last successful login.
    public const KNOWN_ADDRESS_DAYS = 180;

    // Failures of the login from all addresses within the window.
    public function loginFailures(string $login, int $since): int
    {
        return $this->failuresOfKey(Text::loginKey($login), $since);
    }

    private function failuresOfKey(string $key, int $since): int
    {
        $statement = $this->db->prepare('SELECT COUNT(*) FROM login_failures WHERE login_key = ? AND failed_at >= ?');
        $statement->execute([$key, $since]);
        return (int)$statement->fetchColumn();
    }

    // The right password from this address: its failures of the login are forgotten (those from other
    // addresses stay) and the address becomes known to the account.
    public function loginSucceeded(Account $account, string $login, string $address, int $now): void
    {
        $this->db->prepare('DELETE FROM login_failures WHERE login_key = ? AND address = ?')->execute([Text::loginKey($login), $address]);
        $this->db->prepare('INSERT INTO known_addresses (account_uuid, address, seen_at) VALUES (?, ?, ?)
            ON CONFLICT (account_uuid, address) DO UPDATE SET seen_at = excluded.seen_at')->execute([$account->uuid, $address, $now]);
    }

    public function isKnownAddress(Account $account, string $address, int $since): bool
    {
        $statement = $this->db->prepare('SELECT 1 FROM known_addresses WHERE account_uuid = ? AND address = ? AND seen_at >= ?');
        $statement->execute([$account->uuid, $address, $since]);
        return $statement->fetchColumn() !== false;
    }

    // The login's turn for a password check, one every $intervalMs: true when it is free at $nowMs (then it
    // is taken until $nowMs + $intervalMs), false when another attempt has it. Nobody waits for a turn: an
    // attempt without one is refused, and the launcher's next attempt comes later. One statement, atomic
    // on both databases (an upsert with RETURNING: SQLite 3.35 and later, PostgreSQL 9.5 and later).
    private function takeTurn(string $key, int $nowMs, int $intervalMs): bool
    {
        $statement = $this->db->prepare('INSERT INTO login_turns (login_key, next_at) VALUES (?, CAST(? AS BIGINT))
            ON CONFLICT (login_key) DO UPDATE SET next_at = excluded.next_at WHERE login_turns.next_at <= CAST(? AS BIGINT)
            RETURNING next_at');
        $statement->execute([$key, $nowMs + max(1, $intervalMs), $nowMs]);
        $taken = $statement->fetchColumn() !== false;
        $statement->closeCursor();
        return $taken;
    }
}
