<?php
declare(strict_types=1);

use Quarnel\Config;
use Quarnel\Envelope;
use Quarnel\Handlers;
use Quarnel\Request;
use Quarnel\Skins;

const SKIN_KEY = 'QuarnelDemoServerKey';

final class SkinBackend
{
    public readonly Handlers $handlers;

    public function __construct(public readonly string $state, array $accounts = ['Alex' => 'password1'])
    {
        $this->handlers = new Handlers(Config::load($state));
        $register = new Handlers(Config::load($state));
        foreach ($accounts as $login => $password) {
            $register->register(new Request('POST', Envelope::seal(json_encode(['action' => 'auth', 'login' => $login,
                'password' => $password]), SKIN_KEY), '10.0.0.1', BASE_SKIN));
        }
    }

    // The skin script's reply, opened: [HTTP status, document or null].
    public function call(string $action, string $type, ?string $image = null, string $login = 'Alex', string $password = 'password1'): array
    {
        $fields = ['login' => Envelope::bytesToHex(Envelope::seal($login, SKIN_KEY)),
            'password' => Envelope::bytesToHex(Envelope::seal($password, SKIN_KEY)), 'action' => $action, 'image_type' => $type];
        $files = [];
        if ($image !== null) {
            $path = write_file(temp_dir() . '/upload.png', $image);
            $files['image'] = ['path' => $path, 'size' => strlen($image), 'error' => UPLOAD_ERR_OK];
        }
        $reply = $this->handlers->skins(new Request('POST', '', '10.0.0.1', BASE_SKIN, $fields, $files));
        $text = Envelope::open($reply->body, SKIN_KEY);
        return [$reply->status, $text === null ? null : json_decode($text, true)];
    }
}

const BASE_SKIN = 'http://games.example.test/api/launcher/v1';

function refusal(string $reason): array
{
    return [200, ['status' => 'error', 'reason' => $reason]];
}

return [
    'PNG headers are read and anything else is refused' => function () {
        same([64, 32], Skins::pngSize(make_png(64, 32)));
        same([22, 17], Skins::pngSize(make_png(22, 17)));
        $badCrc = make_png(64, 32);
        $badCrc[30] = chr(ord($badCrc[30]) ^ 1);
        $header = "IHDR" . pack('NNCCCCC', 64, 32, 3, 6, 0, 0, 0);
        $badDepth = "\x89PNG\r\n\x1a\n" . pack('N', 13) . $header . pack('N', crc32($header));
        foreach (['' => 'empty', "\x89PNG" => 'signature only', substr(make_png(64, 32), 0, 32) => 'cut in IHDR', $badCrc => 'IHDR CRC',
                     $badDepth => 'bit depth 3', "\xFF\xD8\xFF\xE0" . str_repeat("\0", 40) => 'JPEG'] as $bytes => $what) {
            same(null, Skins::pngSize((string)$bytes), $what);
        }
    },

    'a skin is set up, given in the login reply, downloaded and deleted' => function () {
        $state = make_state();
        $backend = new SkinBackend($state);
        $png = make_png(64, 64);
        same([200, ['status' => 'success']], $backend->call('setup', 'skin', $png));
        [$status, $reply] = $backend->call('download', 'skin');
        same([200, 'success'], [$status, $reply['status']]);
        same(png_pixels($png), png_pixels(base64_decode($reply['image'])));
        same(refusal(Handlers::TEXT_NO_CLOAK), $backend->call('download', 'cloak'));
        $uuid = Quarnel\Storage::open(Config::load($state))->findAccount('alex')->uuid;
        same(base64_decode($reply['image']), file_get_contents("$state/www/skins/$uuid.png"));
        same([200, ['status' => 'success']], $backend->call('setup', 'cloak', make_png(22, 17)));
        same([200, ['status' => 'success']], $backend->call('delete', 'skin'));
        same(refusal(Handlers::TEXT_NO_SKIN), $backend->call('download', 'skin'));
        same([200, ['status' => 'success']], $backend->call('delete', 'skin'), 'deleting nothing');
        check(!file_exists("$state/www/skins/$uuid.png") && file_exists("$state/www/cloaks/$uuid.png"));
    },

    'uploads that are not acceptable PNG images are refused and change nothing' => function () {
        $state = make_state(['skins' => ['max_bytes' => 4096, 'max_width' => 128, 'max_height' => 128]]);
        $backend = new SkinBackend($state);
        $backend->call('setup', 'skin', make_png(64, 32));
        $stored = $backend->call('download', 'skin')[1]['image'];
        foreach ([
            [str_repeat('x', 100), Handlers::TEXT_NOT_PNG],
            ["\xFF\xD8\xFF\xE0JFIF", Handlers::TEXT_NOT_PNG],
            [make_png(256, 64), Handlers::TEXT_BAD_DIMENSIONS],
            [make_png(64, 32) . str_repeat("\0", 4096), Handlers::TEXT_TOO_LARGE],
            [null, Handlers::TEXT_NO_FILE],
        ] as [$image, $reason]) {
            same(refusal($reason), $backend->call('setup', 'skin', $image), $reason);
        }
        same($stored, $backend->call('download', 'skin')[1]['image']);
    },

    'skins and cloaks are taken only in the shapes the launcher shows' => function () {
        $backend = new SkinBackend(make_state());
        foreach ([
            'skin' => [[64, 32], [64, 64], [128, 64], [128, 128], [192, 96], [1024, 512], [1024, 1024]],
            'cloak' => [[64, 32], [22, 17], [44, 34], [128, 64], [1012, 782], [1024, 512]],
        ] as $kind => $sizes) {
            foreach ($sizes as [$width, $height]) {
                same([200, ['status' => 'success']], $backend->call('setup', $kind, make_png($width, $height)), "$kind $width x $height");
            }
        }
        foreach ([
            'skin' => [[1, 1], [63, 31], [1000, 7], [32, 16], [96, 48], [64, 48], [64, 128], [22, 17], [2048, 1024]],
            'cloak' => [[1, 1], [63, 31], [1000, 7], [64, 64], [23, 17], [22, 34], [32, 16], [2048, 1024]],
        ] as $kind => $sizes) {
            foreach ($sizes as [$width, $height]) {
                same(refusal(Handlers::TEXT_BAD_DIMENSIONS), $backend->call('setup', $kind, make_png($width, $height)), "$kind $width x $height");
            }
        }
    },

    'an upload is decoded and only the image encoded anew is kept' => function () {
        $state = make_state();
        $backend = new SkinBackend($state);
        $chunk = fn(string $type, string $data) => pack('N', strlen($data)) . $type . $data . pack('N', crc32($type . $data));
        $signature = "\x89PNG\r\n\x1a\n";
        $header = $chunk('IHDR', pack('NNCCCCC', 64, 32, 8, 6, 0, 0, 0));
        // 120 MiB of rows under a 64 x 32 header, compressed to about 120 KiB.
        $deflate = deflate_init(ZLIB_ENCODING_DEFLATE, ['level' => 9]);
        $bomb = '';
        for ($i = 0; $i < 120; $i++) {
            $bomb .= deflate_add($deflate, str_repeat("\0", 1 << 20), ZLIB_NO_FLUSH);
        }
        $bomb .= deflate_add($deflate, '', ZLIB_FINISH);
        foreach ([
            'header only' => $signature . $header . $chunk('IEND', ''),
            'cut in the pixels' => substr(make_pattern_png(64, 32), 0, -40),
            'decompression bomb' => $signature . $header . $chunk('IDAT', $bomb) . $chunk('IEND', ''),
            'broken pixel data' => $signature . $header . $chunk('IDAT', 'not deflate at all') . $chunk('IEND', ''),
        ] as $what => $image) {
            same(refusal(Handlers::TEXT_NOT_PNG), $backend->call('setup', 'skin', $image), $what);
        }
        $uuid = Quarnel\Storage::open(Config::load($state))->findAccount('alex')->uuid;
        check(!file_exists("$state/www/skins/$uuid.png"), 'nothing was stored');
        // A real image with a web page, a script and a ZIP archive around it: the player gets the image.
        $png = make_pattern_png(64, 32);
        $polyglot = substr($png, 0, 33) . $chunk('tEXt', "Comment\0<html><script>alert(1)</script></html>") . substr($png, 33)
            . "<html><body>page</body></html>PK\x03\x04" . str_repeat('z', 100) . "PK\x05\x06" . str_repeat("\0", 18);
        same([200, ['status' => 'success']], $backend->call('setup', 'skin', $polyglot));
        $stored = file_get_contents("$state/www/skins/$uuid.png");
        same(png_pixels($png), png_pixels($stored));
        foreach (['<html', '<script', "PK\x03\x04", "PK\x05\x06", 'tEXt'] as $part) {
            same(false, str_contains($stored, $part), "the stored image holds $part");
        }
        same("IEND\xAE\x42\x60\x82", substr($stored, -8), 'the image ends with its IEND chunk');
    },

    'the skin script checks the player and its own fields' => function () {
        $backend = new SkinBackend(make_state(), ['Alex' => 'password1', 'Ива"н' => 'пароль12']);
        same(refusal(Handlers::TEXT_WRONG_PASSWORD), $backend->call('setup', 'skin', make_png(64, 32), 'Alex', 'wrong-pass'));
        same([200, ['status' => 'success']], $backend->call('setup', 'skin', make_png(64, 32), 'ИВА"Н', 'пароль12'));
        same([200, ['status' => 'success']], $backend->call('setup', 'skin', make_png(64, 32), 'Ива"н',
            mb_convert_encoding('пароль12', 'Windows-1251', 'UTF-8')), 'a CP1251 password');
        same(refusal(Handlers::TEXT_BAD_IMAGE_TYPE), $backend->call('download', 'cape'));
        same(refusal(Handlers::TEXT_UNKNOWN_ACTION), $backend->call('rotate', 'skin'));
        for ($i = 0; $i < 4; $i++) {
            $backend->call('download', 'skin', null, 'Alex', 'wrong-pass');
        }
        same(refusal(Handlers::TEXT_TOO_MANY), $backend->call('download', 'skin'), 'after five failures');
        $reply = $backend->handlers->skins(new Request('POST', '', '10.0.0.1', BASE_SKIN,
            ['login' => 'Alex', 'password' => 'password1', 'action' => 'download', 'image_type' => 'skin']));
        same([400, 'text/plain; charset=utf-8'], [$reply->status, $reply->contentType], 'fields that are not sealed');
    },

    'over HTTP: the launcher\'s multipart upload, then the image at the address of the login reply' => function () {
        $state = make_state();
        $server = new Served($state);
        $server->request('POST', '/reg.php', Envelope::seal('{"action":"auth","login":"Steve","password":"' . hex_password('password1') . '"}', HTTP_KEY));
        $png = make_png(64, 32);
        // The body exactly as the launcher lays it out: text parts, the file part, the closing delimiter.
        $boundary = str_repeat('Qx7', 20);
        $part = fn(string $name, string $value) => "--$boundary\r\nContent-Disposition: form-data; name=\"$name\"\r\n\r\n$value";
        $body = $part('login', Envelope::bytesToHex(Envelope::seal('Steve', HTTP_KEY))) . "\r\n"
            . $part('password', Envelope::bytesToHex(Envelope::seal('password1', HTTP_KEY))) . "\r\n"
            . $part('action', 'setup') . "\r\n" . $part('image_type', 'skin') . "\r\n"
            . "--$boundary\r\nContent-Disposition: form-data; name=\"image\"; filename=\"Steve.png\"\r\nContent-Type: image/png\r\n\r\n"
            . $png . "\r\n--$boundary--\r\n";
        [$status, $reply] = $server->request('POST', '/skinsUtils.php', $body, "multipart/form-data; boundary=$boundary");
        same([200, '{"status":"success"}'], [$status, Envelope::open($reply, HTTP_KEY)]);
        $first = $server->sealed('auth.php', ['action' => 'preauth', 'login' => 'Steve', 'password' => hex_password('password1')]);
        $login = $server->sealed('auth.php', ['action' => 'auth', 'login' => 'Steve', 'password' => hex_password('password1'), 'token' => $first['token']]);
        same($server->base . '/skins/' . $login['user_info']['uuid'] . '.png', $login['user_info']['skin']);
        check(!isset($login['user_info']['cloak']), 'a cloak address without a cloak');
        [$status, $served] = $server->request('GET', substr($login['user_info']['skin'], strlen($server->base)));
        same([200, png_pixels($png)], [$status, png_pixels($served)]);
        $headers = $server->headers(substr($login['user_info']['skin'], strlen($server->base)))[1];
        same(['image/png', 'nosniff'], [$headers['content-type'] ?? null, $headers['x-content-type-options'] ?? null]);
        // Delete and download are plain urlencoded forms.
        $form = 'login=' . Envelope::bytesToHex(Envelope::seal('Steve', HTTP_KEY)) . '&password='
            . Envelope::bytesToHex(Envelope::seal('password1', HTTP_KEY)) . '&action=download&image_type=skin';
        same(base64_encode($served), json_decode(Envelope::open($server->request('POST', '/skinsUtils.php', $form)[1], HTTP_KEY), true)['image']);
    },
];
