#!/usr/bin/env bash
# Load benchmark of the back end as deployed (server/bin/deploy: nginx + PHP-FPM + SQLite or PostgreSQL on
# loopback): logins (pre-authorization + authorization, sealed) and skin requests (the skin script and the
# image's static address) by 1, 16 and 64 clients at once, each client a player with an account and an
# address of its own (127.0.1.N). Prints throughput and latency percentiles per level and database, beside
# the bound the password hashing sets:
#   c = processor time of one password check (bcrypt at the deployment's cost, measured here)
#   k = password checks per login (pre-authorization and authorization each check it: 2)
#   bound = cores / (k x c) logins per second
# and the checks that must hold: no failed request, no token accepted twice, no more than the limit of 50
# wrong passwords sent at once. Bounded: each level runs SECONDS per phase, then everything is stopped.
#
#   bench/backend-load.sh [--databases "sqlite pgsql"] [--clients "1 16 64"] [--seconds 20] [--workers 8]
#                         [--out FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
databases="sqlite pgsql"
clients="1 16 64"
seconds=20
workers=8
out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --databases) databases="$2"; shift 2 ;;
        --clients) clients="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --workers) workers="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        *) sed -n '13,14p' "$0" >&2; exit 2 ;;
    esac
done
work="$(mktemp -d)"
chmod 0755 "$work" # the pool's and nginx's user (www-data under root) pass through
out="${out:-$work/results}"
mkdir -p "$out"
deploy="$root/server/bin/deploy"
export QUARNEL_DEPLOY_DIR="$work/deploy"
export QUARNEL_SERVER_KEY=BenchServerKey000000
export QUARNEL_BUILD_DIR="$work/no-build" # the default state is enough: no demo content
password=bench-password-1
max_clients=0
for n in $clients; do [ "$n" -le "$max_clients" ] || max_clients=$n; done

cleanup() {
    "$deploy" down >/dev/null 2>&1 || true
    rm -rf "$work/deploy"
}
trap cleanup EXIT

cost="$(php -r 'require $argv[1]; echo Quarnel\Config::defaults()["password_cost"];' "$root/server/lib/bootstrap.php")"
cores="$(nproc)"

# c: processor time of one check, as the back end makes it (HMAC-SHA256, then bcrypt's verify).
c_ms="$(php -r '
    $cost = (int)$argv[1];
    $prehash = fn($p) => base64_encode(hash_hmac("sha256", $p, "quarnel-password", true));
    $hash = password_hash($prehash("bench"), PASSWORD_BCRYPT, ["cost" => $cost]);
    $cpu = function () { $u = getrusage(); return $u["ru_utime.tv_sec"] + $u["ru_utime.tv_usec"] / 1e6 + $u["ru_stime.tv_sec"] + $u["ru_stime.tv_usec"] / 1e6; };
    password_verify($prehash("bench"), $hash);
    $before = $cpu();
    for ($i = 0; $i < 30; $i++) { password_verify($prehash("bench"), $hash); }
    printf("%.2f", 1000 * ($cpu() - $before) / 30);' "$cost")"
bound="$(php -r 'printf("%.2f", $argv[1] / (2 * $argv[2] / 1000));' "$cores" "$c_ms")"

{
    echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    echo "processor: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $cores cores"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "php: $(php -r 'echo PHP_VERSION;'), nginx: $(nginx -v 2>&1 | sed 's/.*\///'), PostgreSQL: $(ls /usr/lib/postgresql | sort -V | tail -n 1), SQLite: $(php -r 'echo (new PDO("sqlite::memory:"))->query("select sqlite_version()")->fetchColumn();')"
    echo "password cost $cost: c = $c_ms ms of processor time per check, k = 2, bound = $cores / (k x c) = $bound logins/s"
    echo "PHP-FPM workers: $workers (pm = static), $seconds s per phase and level"
} | tee "$out/conditions.txt"

for database in $databases; do
    port="$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false); echo substr($n, strrpos($n, ":") + 1);')"
    "$deploy" up --database "$database" --port "$port" --workers "$workers" >/dev/null
    for ((i = 0; i < max_clients; i++)); do
        QUARNEL_PASSWORD="$password" "$deploy" user add "bench$i" >/dev/null
    done
    echo "== $database: load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/conditions.txt"
    # shellcheck disable=SC2086
    php "$root/bench/backend-load.php" "$work/deploy" "http://127.0.0.1:$port/api/launcher/v1" "$QUARNEL_SERVER_KEY" bench "$password" \
        "$seconds" $clients >"$out/$database.json"
    if grep -q '"outcome":"error"' "$work/deploy/state/requests.log"; then
        echo "$database: the request log has errors:" >&2
        grep '"outcome":"error"' "$work/deploy/state/requests.log" | head -n 5 >&2
    fi
    cp "$work/deploy/logs/php-error.log" "$out/$database-php-error.log" 2>/dev/null || true
    "$deploy" down >/dev/null
    rm -rf "$work/deploy"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/conditions.txt"

# One table per database.
php -r '
    [$self, $out, $bound] = $argv;
    foreach (array_slice($argv, 3) as $database) {
        $r = json_decode(file_get_contents("$out/$database.json"), true);
        echo "\n$database\n\n| clients | logins/s | of bound | of ceiling now | server CPU ms per login | login p50 / p90 / p99 ms | skin rounds/s | skin p50 / p90 / p99 ms | failed requests |\n|---|---|---|---|---|---|---|---|---|\n";
        foreach ($r["levels"] as $level) {
            $l = $level["login"]; $s = $level["skin"];
            printf("| %d | %.2f | %d %% | %d %% (%.1f) | %.0f | %.0f / %.0f / %.0f | %.2f | %.0f / %.0f / %.0f | %d |\n", $l["clients"], $l["per_second"],
                round(100 * $l["per_second"] / $bound), round(100 * $l["per_second"] / ($level["checks_per_second_now"] / 2)),
                $level["checks_per_second_now"] / 2, $l["server_cpu_ms_per_unit"],
                $l["latency_ms"]["p50"], $l["latency_ms"]["p90"], $l["latency_ms"]["p99"],
                $s["per_second"], $s["latency_ms"]["p50"], $s["latency_ms"]["p90"], $s["latency_ms"]["p99"], $l["failed"] + $s["failed"]);
            foreach ($l["failures"] + $s["failures"] as $what => $count) { echo "  failure: $what x $count\n"; }
        }
        $t = $r["tokens"];
        printf("\ntokens sent twice at once: %d pairs, accepted exactly once %d, a token accepted twice: %d\n",
            $t["pairs_sent_together"], $t["accepted_exactly_once"], $t["accepted_twice"]);
        echo "50 wrong passwords at once for one login: ", json_encode($r["wrong_passwords_at_once"], JSON_UNESCAPED_UNICODE), "\n";
        echo "driver processor time: {$r["driver_cpu_seconds"]} s\n";
    }' "$out" "$bound" $databases | tee "$out/summary.md"
echo
echo "results in $out"
