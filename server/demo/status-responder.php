<?php
// bin/status-responder: the status side of a demo game server. Answers the legacy server-list ping (a
// connection that sends 0xFE, usually followed by 0x01) with a kick packet in the newer form: "§1", the
// protocol, the version, the message of the day, the online count and the maximum, separated by zero
// characters, in UTF-16 big-endian after 0xFF and the length in characters. Anything else is closed
// without an answer. Listens on 127.0.0.1 only, one connection at a time, until it is stopped.
declare(strict_types=1);

const PROTOCOL = '127';
const VERSION = '1.12.2';
// A client that connects and sends nothing holds the responder at most this long.
const READ_SECONDS = 2;

function responder_usage(): never
{
    fwrite(STDERR, "usage: status-responder PORT [MOTD ONLINE MAX]\n");
    exit(2);
}

// The reply to a ping: 0xFF, the text's length in UTF-16 code units (big-endian), the text in UTF-16BE.
function kick_packet(string $motd, string $online, string $max): string
{
    $text = mb_convert_encoding("§1\0" . PROTOCOL . "\0" . VERSION . "\0$motd\0$online\0$max", 'UTF-16BE', 'UTF-8');
    return "\xFF" . pack('n', intdiv(strlen($text), 2)) . $text;
}

$arguments = array_slice($argv, 1);
if (!in_array(count($arguments), [1, 4], true) || preg_match('/\A\d{1,5}\z/', $arguments[0]) !== 1
    || (int)$arguments[0] < 1 || (int)$arguments[0] > 65535) {
    responder_usage();
}
[$port, $motd, $online, $max] = $arguments + [1 => 'Quarnel Demo', 2 => '0', 3 => '20'];
foreach ([$motd, $online, $max] as $field) {
    // A zero character would shift the fields; the length travels in 16 bits.
    if (!mb_check_encoding($field, 'UTF-8') || str_contains($field, "\0") || mb_strlen($field) > 1000) {
        responder_usage();
    }
}
$packet = kick_packet($motd, $online, $max);

$server = @stream_socket_server("tcp://127.0.0.1:$port", $code, $message);
if ($server === false) {
    fwrite(STDERR, "status-responder: cannot listen on 127.0.0.1:$port: $message\n");
    exit(1);
}
fwrite(STDERR, "status-responder: listening on 127.0.0.1:$port\n");
for (;;) {
    $client = @stream_socket_accept($server, -1);
    if ($client === false) {
        continue;
    }
    stream_set_timeout($client, READ_SECONDS);
    $request = fread($client, 2);
    if (is_string($request) && str_starts_with($request, "\xFE")) {
        fwrite($client, $packet);
        // Close only once the client has read and left: closing with its bytes unread would reset the
        // connection, and a reset may throw away the reply before the client reads it.
        stream_socket_shutdown($client, STREAM_SHUT_WR);
        while (!feof($client) && fread($client, 64) !== '' && !stream_get_meta_data($client)['timed_out']) {
        }
    }
    fclose($client);
}
