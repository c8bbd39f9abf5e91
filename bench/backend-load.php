<?php
// Load driver of bench/backend-load.sh: concurrent clients against a running deployment (bin/deploy),
// each a loop of launcher requests over its own keep-alive connection, for a fixed time per level.
//   php backend-load.php DEPLOY_DIR BASE_ADDRESS KEY ACCOUNTS_PREFIX PASSWORD SECONDS CLIENTS...
// Phases per level of concurrency:
//   login  pre-authorization + authorization, each sealed, as the launcher logs in (one account per client)
//   skin   the skin script's "download" (sealed fields, one password check) and the image's static GET
// Then the checks that must hold under concurrency: every request answered as expected (no failed
// request), a token used twice at once accepted once, and 50 wrong passwords at once for one login let
// no more than the limit through. Prints one JSON document.
declare(strict_types=1);

require_once dirname(__DIR__) . '/server/lib/bootstrap.php';

use Quarnel\Envelope;

[, $deployDir, $base, $key, $prefix, $password, $seconds] = array_slice($argv, 0, 7);
$levels = array_map('intval', array_slice($argv, 7));
$seconds = (float)$seconds;
$hexPassword = strtoupper(bin2hex($password));

function sealed_body(array $request, string $key): string
{
    return Envelope::seal(json_encode($request, JSON_UNESCAPED_UNICODE), $key);
}

// A connection of its own from the loopback address 127.0.$group.$number: every client is a player at an
// address of their own, as the back end's limits per address expect.
function new_handle(int $group, int $number): CurlHandle
{
    $curl = curl_init();
    curl_setopt_array($curl, [CURLOPT_RETURNTRANSFER => true, CURLOPT_TIMEOUT => 120, CURLOPT_TCP_NODELAY => true,
        CURLOPT_HTTPHEADER => ['Expect:'], CURLOPT_INTERFACE => "127.0.$group." . (1 + $number % 250)]);
    return $curl;
}

function post(CurlHandle $curl, string $url, string $body, string $type = 'application/x-www-form-urlencoded'): void
{
    curl_setopt_array($curl, [CURLOPT_URL => $url, CURLOPT_POST => true, CURLOPT_HTTPGET => false, CURLOPT_POSTFIELDS => $body,
        CURLOPT_HTTPHEADER => ["Content-Type: $type", 'Expect:']]);
}

function get(CurlHandle $curl, string $url): void
{
    curl_setopt($curl, CURLOPT_HTTPGET, true);
    curl_setopt($curl, CURLOPT_URL, $url);
}

// Processor seconds the deployment has used so far: nginx, the PHP-FPM pool and PostgreSQL, each master
// with its children (live ones from their own counters, ended ones through the master's "children" counters,
// which is how PostgreSQL's per-connection processes are counted).
function deployment_cpu(string $deployDir): float
{
    $masters = [];
    foreach (['nginx/nginx.pid', 'fpm/php-fpm.pid', 'pg/data/postmaster.pid'] as $file) {
        $pid = (int)@file($deployDir . '/' . $file)[0];
        if ($pid > 0) {
            $masters[$pid] = true;
        }
    }
    $ticks = 0;
    foreach (glob('/proc/[0-9]*/stat') as $statFile) {
        $stat = @file_get_contents($statFile);
        if ($stat === false) {
            continue;
        }
        $fields = explode(' ', substr($stat, strrpos($stat, ')') + 2));
        $pid = (int)basename(dirname($statFile));
        // Fields after the name: state ppid ... utime (index 11) stime (12) cutime (13) cstime (14).
        if (isset($masters[$pid])) {
            $ticks += (int)$fields[11] + (int)$fields[12] + (int)$fields[13] + (int)$fields[14];
        } elseif (isset($masters[(int)$fields[1]])) {
            $ticks += (int)$fields[11] + (int)$fields[12];
        }
    }
    return $ticks / 100; // USER_HZ
}

function driver_cpu(): float
{
    $usage = getrusage();
    return $usage['ru_utime.tv_sec'] + $usage['ru_utime.tv_usec'] / 1e6 + $usage['ru_stime.tv_sec'] + $usage['ru_stime.tv_usec'] / 1e6;
}

// Password checks per second that as many processes as there are cores manage right now, each checking
// in a loop for $seconds: the ceiling the machine's current load leaves (other work shares the cores).
function hash_ceiling(float $seconds): float
{
    $code = '$p = base64_encode(hash_hmac("sha256", "x", "quarnel-password", true));'
        . '$h = password_hash($p, PASSWORD_BCRYPT, ["cost" => ' . Quarnel\Config::defaults()['password_cost'] . ']);'
        . '$n = 0; $end = microtime(true) + ' . $seconds . '; while (microtime(true) < $end) { password_verify($p, $h); $n++; } echo $n;';
    $processes = [];
    $began = microtime(true);
    for ($i = 0; $i < (int)trim((string)shell_exec('nproc')); $i++) {
        $processes[] = popen('php -r ' . escapeshellarg($code), 'r');
    }
    $checks = 0;
    foreach ($processes as $process) {
        $checks += (int)stream_get_contents($process);
        pclose($process);
    }
    return $checks / (microtime(true) - $began);
}

function percentile(array $sorted, float $p): float
{
    if ($sorted === []) {
        return 0.0;
    }
    return $sorted[min(count($sorted) - 1, (int)floor($p * count($sorted)))];
}

// Runs $clients state machines for $seconds. $step(int $client, ?array $finished): [handle prepared for
// the next request] or null when the client's unit of work is done and a new one should start; it
// reports completed units through $units[] (latency in seconds) and failures through $failures[].
function run_clients(int $clients, float $seconds, callable $start, callable $next): array
{
    global $deployDir;
    $serverBefore = deployment_cpu($deployDir);
    $driverBefore = driver_cpu();
    $multi = curl_multi_init();
    $handles = [];
    $began = [];
    $stats = ['units' => [], 'requests' => 0, 'failures' => []];
    for ($client = 0; $client < $clients; $client++) {
        $handles[$client] = new_handle(1, $client);
        $began[$client] = microtime(true);
        $start($client, $handles[$client]);
        curl_multi_add_handle($multi, $handles[$client]);
    }
    $startedAt = microtime(true);
    $active = $clients;
    while ($active > 0) {
        curl_multi_exec($multi, $running);
        while (($info = curl_multi_info_read($multi)) !== false) {
            $curl = $info['handle'];
            $client = array_search($curl, $handles, true);
            curl_multi_remove_handle($multi, $curl);
            $stats['requests']++;
            $status = curl_getinfo($curl, CURLINFO_RESPONSE_CODE);
            $body = (string)curl_multi_getcontent($curl);
            $outcome = $next($client, $curl, $info['result'] === CURLE_OK ? $status : 0, $body);
            if ($outcome !== 'done' && is_string($outcome)) {
                $stats['failures'][] = $outcome;
            } elseif ($outcome === 'done') {
                $stats['units'][] = microtime(true) - $began[$client];
            }
            if (is_string($outcome)) {
                if (microtime(true) - $startedAt >= $seconds) {
                    $active--;
                    continue;
                }
                $began[$client] = microtime(true);
                $start($client, $curl);
            }
            curl_multi_add_handle($multi, $curl);
        }
        if ($active > 0) {
            curl_multi_select($multi, 0.05);
        }
    }
    $elapsed = microtime(true) - $startedAt;
    curl_multi_close($multi);
    sort($stats['units']);
    $serverCpu = deployment_cpu($deployDir) - $serverBefore;
    $units = max(1, count($stats['units']));
    return [
        'server_cpu_ms_per_unit' => round(1000 * $serverCpu / $units, 1),
        'driver_cpu_ms_per_unit' => round(1000 * (driver_cpu() - $driverBefore) / $units, 1),
        'clients' => $clients,
        'seconds' => round($elapsed, 2),
        'units' => count($stats['units']),
        'per_second' => round(count($stats['units']) / $elapsed, 2),
        'latency_ms' => ['p50' => round(1000 * percentile($stats['units'], 0.5), 1), 'p90' => round(1000 * percentile($stats['units'], 0.9), 1),
            'p99' => round(1000 * percentile($stats['units'], 0.99), 1), 'max' => round(1000 * (end($stats['units']) ?: 0), 1)],
        'requests' => $stats['requests'],
        'failed' => count($stats['failures']),
        'failures' => array_count_values($stats['failures']),
    ];
}

// Every account gets a skin first, through the skin script as the launcher uploads one.
$image = imagecreatetruecolor(64, 32);
imagefilledrectangle($image, 0, 0, 31, 15, 0x3366CC);
ob_start();
imagepng($image);
$png = ob_get_clean();
$boundary = 'QuarnelBenchBoundary';
for ($client = 0; $client < max($levels); $client++) {
    $part = fn(string $name, string $value) => "--$boundary\r\nContent-Disposition: form-data; name=\"$name\"\r\n\r\n$value\r\n";
    $body = $part('login', Envelope::bytesToHex(Envelope::seal($prefix . $client, $key)))
        . $part('password', Envelope::bytesToHex(Envelope::seal($password, $key))) . $part('action', 'setup') . $part('image_type', 'skin')
        . "--$boundary\r\nContent-Disposition: form-data; name=\"image\"; filename=\"skin.png\"\r\nContent-Type: image/png\r\n\r\n$png\r\n--$boundary--\r\n";
    $curl = new_handle(1, $client);
    post($curl, "$base/skinsUtils.php", $body, "multipart/form-data; boundary=$boundary");
    $reply = json_decode((string)Envelope::open((string)curl_exec($curl), $key), true);
    if (($reply['status'] ?? '') !== 'success') {
        fwrite(STDERR, "the skin of $prefix$client was not taken: " . json_encode($reply, JSON_UNESCAPED_UNICODE) . "\n");
        exit(1);
    }
}

$report = ['base' => $base, 'levels' => []];
$tokensSeen = [];
$tokensAcceptedTwice = 0;
$skinUrl = [];
foreach ($levels as $clients) {
    $ceiling = hash_ceiling(4.0);
    // Logins: pre-authorization, then authorization with the token it gave.
    $phase = [];
    $login = run_clients($clients, $seconds,
        function (int $client, CurlHandle $curl) use (&$phase, $base, $key, $prefix, $hexPassword): void {
            $phase[$client] = 'preauth';
            post($curl, "$base/auth.php", sealed_body(['action' => 'preauth', 'login' => $prefix . $client, 'password' => $hexPassword], $key));
        },
        function (int $client, CurlHandle $curl, int $status, string $body) use (&$phase, &$tokensSeen, &$tokensAcceptedTwice, &$skinUrl, $base, $key, $prefix, $hexPassword): string|array {
            $text = $status === 200 ? Envelope::open($body, $key) : null;
            $reply = $text === null ? null : json_decode($text, true);
            if (($reply['status'] ?? '') !== 'success') {
                return "$phase[$client] $status " . ($reply['reason'] ?? 'unreadable');
            }
            if ($phase[$client] === 'preauth') {
                $phase[$client] = 'auth';
                post($curl, "$base/auth.php", sealed_body(['action' => 'auth', 'login' => $prefix . $client, 'password' => $hexPassword,
                    'token' => $reply['token']], $key));
                if (isset($tokensSeen[$reply['token']])) {
                    $tokensAcceptedTwice++;
                }
                $tokensSeen[$reply['token']] = true;
                return [];
            }
            $skinUrl[$client] ??= $reply['user_info']['skin'] ?? null;
            return 'done';
        });
    // The skin script and the image, as a launcher shows a player's skin.
    $skinPhase = [];
    $fields = fn(int $client) => http_build_query(['login' => Envelope::bytesToHex(Envelope::seal($prefix . $client, $key)),
        'password' => Envelope::bytesToHex(Envelope::seal($password, $key)), 'action' => 'download', 'image_type' => 'skin']);
    $skin = run_clients($clients, $seconds,
        function (int $client, CurlHandle $curl) use (&$skinPhase, $base, $fields): void {
            $skinPhase[$client] = 'script';
            post($curl, "$base/skinsUtils.php", $fields($client));
        },
        function (int $client, CurlHandle $curl, int $status, string $body) use (&$skinPhase, &$skinUrl, $key): string|array {
            if ($skinPhase[$client] === 'script') {
                $text = $status === 200 ? Envelope::open($body, $key) : null;
                $reply = $text === null ? null : json_decode($text, true);
                if (($reply['status'] ?? '') !== 'success' || !is_string($reply['image'] ?? null)) {
                    return "skin script $status " . ($reply['reason'] ?? 'unreadable');
                }
                if (!isset($skinUrl[$client])) {
                    return "skin script: no skin address in the login reply";
                }
                $skinPhase[$client] = 'image';
                get($curl, $skinUrl[$client]);
                return [];
            }
            return $status === 200 && str_starts_with($body, "\x89PNG") ? 'done' : "skin image $status";
        });
    $report['levels'][] = ['checks_per_second_now' => round($ceiling, 2), 'login' => $login, 'skin' => $skin];
}

// A token sent twice at once is accepted once: 20 fresh tokens, each presented by two requests together.
$multi = curl_multi_init();
$pairs = [];
for ($i = 0; $i < 20; $i++) {
    $client = $i % max(1, max($levels));
    $curl = new_handle(2, $i);
    post($curl, "$base/auth.php", sealed_body(['action' => 'preauth', 'login' => $prefix . $client, 'password' => $hexPassword], $key));
    $token = json_decode((string)Envelope::open((string)curl_exec($curl), $key), true)['token'] ?? '';
    $pair = [];
    foreach ([0, 1] as $copy) {
        $handle = new_handle(2, $i);
        post($handle, "$base/auth.php", sealed_body(['action' => 'auth', 'login' => $prefix . $client, 'password' => $hexPassword,
            'token' => $token], $key));
        curl_multi_add_handle($multi, $handle);
        $pair[] = $handle;
    }
    $pairs[] = $pair;
}
do {
    curl_multi_exec($multi, $running);
    curl_multi_select($multi, 0.05);
} while ($running > 0);
$acceptedOnce = 0;
foreach ($pairs as $pair) {
    $accepted = 0;
    foreach ($pair as $handle) {
        $reply = json_decode((string)Envelope::open((string)curl_multi_getcontent($handle), $key), true);
        $accepted += ($reply['status'] ?? '') === 'success' ? 1 : 0;
    }
    $acceptedOnce += $accepted === 1 ? 1 : 0;
    $tokensAcceptedTwice += $accepted > 1 ? 1 : 0;
}
$report['tokens'] = ['pairs_sent_together' => count($pairs), 'accepted_exactly_once' => $acceptedOnce,
    'accepted_twice' => $tokensAcceptedTwice];

// Fifty wrong passwords at once for one login.
$multi = curl_multi_init();
$handles = [];
for ($i = 0; $i < 50; $i++) {
    // All from one address, as one attacker would send them.
    $handle = new_handle(3, 0);
    post($handle, "$base/auth.php", sealed_body(['action' => 'preauth', 'login' => $prefix . 'race',
        'password' => strtoupper(bin2hex("wrong-$i"))], $key));
    curl_multi_add_handle($multi, $handle);
    $handles[] = $handle;
}
do {
    curl_multi_exec($multi, $running);
    curl_multi_select($multi, 0.05);
} while ($running > 0);
$verdicts = [];
foreach ($handles as $handle) {
    $reply = json_decode((string)Envelope::open((string)curl_multi_getcontent($handle), $key), true);
    $reason = $reply['reason'] ?? 'unreadable';
    $verdicts[$reason] = ($verdicts[$reason] ?? 0) + 1;
}
$report['wrong_passwords_at_once'] = $verdicts;
$usage = getrusage();
$report['driver_cpu_seconds'] = round($usage['ru_utime.tv_sec'] + $usage['ru_utime.tv_usec'] / 1e6
    + $usage['ru_stime.tv_sec'] + $usage['ru_stime.tv_usec'] / 1e6, 2);
echo json_encode($report, JSON_PRETTY_PRINT | JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES), "\n";
