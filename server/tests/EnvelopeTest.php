<?php
declare(strict_types=1);

use Quarnel\Envelope;

const KEY = 'TestServerKey0123456';

// The inner block of a sealed message, deciphered with the openssl command-line tool (PBKDF2 and AES
// from a different implementation than PHP's bindings).
function openssl_cli_inner(string $sealed, string $key): string
{
    [$status, $derived] = run_program(['openssl', 'kdf', '-keylen', '32', '-kdfopt', 'digest:SHA1', '-kdfopt', "pass:$key",
        '-kdfopt', 'hexsalt:' . bin2hex(substr($sealed, 0, 16)), '-kdfopt', 'iter:1000', 'PBKDF2']);
    same(0, $status, 'openssl kdf');
    [$status, $inner] = run_program(['openssl', 'enc', '-d', '-aes-256-cbc', '-nopad', '-K', str_replace(':', '', trim($derived)),
        '-iv', bin2hex(substr($sealed, 16, 16))], substr($sealed, 32));
    same(0, $status, 'openssl enc -d');
    return $inner;
}

// A message sealed by the openssl command-line tool around a hand-made inner block.
function openssl_cli_seal(string $inner, string $key): string
{
    $salt = random_bytes(16);
    $iv = random_bytes(16);
    [, $derived] = run_program(['openssl', 'kdf', '-keylen', '32', '-kdfopt', 'digest:SHA1', '-kdfopt', "pass:$key",
        '-kdfopt', 'hexsalt:' . bin2hex($salt), '-kdfopt', 'iter:1000', 'PBKDF2']);
    [$status, $cipherText] = run_program(['openssl', 'enc', '-e', '-aes-256-cbc', '-nopad', '-K',
        str_replace(':', '', trim($derived)), '-iv', bin2hex($iv)], $inner);
    same(0, $status, 'openssl enc -e');
    return $salt . $iv . $cipherText;
}

// quarnel-cli from the build (CTest names it in QUARNEL_CLI), when its envelope command works.
function quarnel_cli(): string
{
    $cli = getenv('QUARNEL_CLI');
    if ($cli === false || !is_executable($cli)) {
        skip('QUARNEL_CLI does not name a built quarnel-cli');
    }
    [$status] = run_program([$cli, 'envelope', 'seal'], 'x', ['QUARNEL_KEY' => KEY]);
    if ($status !== 0) {
        skip('quarnel-cli has no working "envelope seal"');
    }
    return $cli;
}

return [
    'sizes follow the payload and the minimum size, and every size opens again' => function () {
        // [payload length, minimum size, sealed size]
        foreach ([[0, 204, 256], [1, 204, 256], [204, 204, 256], [205, 204, 272], [0, 0, 64], [12, 0, 64], [13, 0, 80],
                     [1000, 204, 1056]] as [$length, $minimum, $size]) {
            $payload = $length > 0 ? random_bytes($length) : '';
            $sealed = Envelope::seal($payload, KEY, $minimum);
            same($size, strlen($sealed), "payload $length, minimum $minimum");
            same($payload, Envelope::open($sealed, KEY), "payload $length, minimum $minimum");
        }
    },

    'two seals of one payload differ' => function () {
        check(Envelope::seal('same', KEY) !== Envelope::seal('same', KEY));
    },

    'wrong key, damage anywhere and bad sizes are rejected' => function () {
        $sealed = Envelope::seal('{"status":"success"}', KEY);
        same(null, Envelope::open($sealed, 'AnotherServerKey0000'), 'another key');
        foreach ([0 => 'salt', 20 => 'IV', 40 => 'first cipher block', 255 => 'last byte'] as $offset => $what) {
            $damaged = $sealed;
            $damaged[$offset] = chr(ord($damaged[$offset]) ^ 0x01);
            same(null, Envelope::open($damaged, KEY), "a flipped bit in the $what");
        }
        same(null, Envelope::open('', KEY), 'empty');
        same(null, Envelope::open(substr($sealed, 0, 63), KEY), '63 bytes');
        same(null, Envelope::open(substr($sealed, 0, 72), KEY), 'cipher text not whole blocks');
        same(null, Envelope::open(substr($sealed, 0, 240), KEY), 'truncated by a block');
    },

    'the length field may reach the digest but not beyond' => function () {
        // A 32-byte inner block: length, 12 payload bytes, digest. A length of 13 would overlap the digest.
        $payload = 'twelve bytes';
        same($payload, Envelope::open(openssl_cli_seal(pack('N', 12) . $payload . md5($payload, true), KEY), KEY));
        $long = $payload . 'x';
        same(null, Envelope::open(openssl_cli_seal(pack('N', 13) . $payload . md5($long, true), KEY), KEY));
        same(null, Envelope::open(openssl_cli_seal(pack('N', 0xFFFFFFFF) . $payload . md5($payload, true), KEY), KEY));
    },

    'the openssl tool reads the layout of a sealed message' => function () {
        $payload = '{"action":"preauth","login":"Иван"}';
        $inner = openssl_cli_inner(Envelope::seal($payload, KEY), KEY);
        same(224, strlen($inner));
        same(strlen($payload), unpack('N', $inner)[1], 'length field');
        same($payload, substr($inner, 4, strlen($payload)));
        same(md5($payload, true), substr($inner, -16), 'digest');
    },

    'block filler bytes are never 255' => function () {
        // Payload 1, minimum 0: 4 + 1 bytes, then 11 filler bytes before the digest.
        $filler = '';
        for ($i = 0; $i < 200; $i++) {
            $sealed = Envelope::seal('x', KEY, 0);
            $inner = openssl_decrypt(substr($sealed, 32), 'aes-256-cbc', openssl_pbkdf2(KEY, substr($sealed, 0, 16), 32, 1000, 'sha1'),
                OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING, substr($sealed, 16, 16));
            $filler .= substr($inner, 5, 11);
        }
        same(false, str_contains($filler, "\xFF"), 'a filler byte of 255');
        check(count(array_unique(str_split($filler))) > 200, 'the filler is not random');
    },

    'a message sealed by the openssl tool opens' => function () {
        $payload = '{"status":"success","token":"abc"}';
        $inner = pack('N', strlen($payload)) . $payload;
        $inner .= str_repeat("\x07", (16 - strlen($inner) % 16) % 16) . md5($payload, true);
        same($payload, Envelope::open(openssl_cli_seal($inner, KEY), KEY));
    },

    'messages sealed by quarnel-cli open here and ours open there' => function () {
        $cli = quarnel_cli();
        $payload = '{"action":"auth","login":"Ива\"н","password":"70617373"}';
        [$status, $sealed] = run_program([$cli, 'envelope', 'seal'], $payload, ['QUARNEL_KEY' => KEY]);
        same(0, $status);
        same(256, strlen($sealed));
        same($payload, Envelope::open($sealed, KEY));
        [$status, $opened] = run_program([$cli, 'envelope', 'open'], Envelope::seal($payload, KEY), ['QUARNEL_KEY' => KEY]);
        same(0, $status);
        same($payload, $opened);
        [$status] = run_program([$cli, 'envelope', 'open'], Envelope::seal($payload, 'AnotherServerKey0000'), ['QUARNEL_KEY' => KEY]);
        same(1, $status, 'a message under another key');
    },

    'hex has two uppercase digits per byte and reads either case' => function () {
        same('0AFF', Envelope::bytesToHex("\x0A\xFF"));
        same('', Envelope::bytesToHex(''));
        same("\x0A\xFF", Envelope::hexToBytes('0aFf'));
        same(null, Envelope::hexToBytes('0AF'));
        same(null, Envelope::hexToBytes('0G'));
    },
];
