<?php
// What a script sees of its request and what it answers, as plain values, so that the handlers run the
// same under a web server and in the tests.
declare(strict_types=1);

namespace Quarnel;

final class Request
{
    /**
     * @param array $fields form fields (urlencoded or multipart)
     * @param array $files  uploaded files: name => ['path' => temporary file, 'size' => bytes, 'error' => code]
     * @param string $userAgent the User-Agent header ("" when there is none)
     * @param ?string $origin the Origin header, null when there is none
     * @param ?string $fetchSite the Sec-Fetch-Site header, null when there is none
     */
    public function __construct(
        public readonly string $method,
        public readonly string $body,
        public readonly string $address,
        public readonly string $baseAddress,
        public readonly array $fields = [],
        public readonly array $files = [],
        public readonly string $userAgent = '',
        public readonly ?string $origin = null,
        public readonly ?string $fetchSite = null,
    ) {
    }

    // A request that a web page made the browser send: browsers add Origin to such POST requests and
    // Sec-Fetch-Site ("none" only when the user typed the address). The launcher sends neither.
    public function fromWebPage(): bool
    {
        return $this->origin !== null || ($this->fetchSite !== null && $this->fetchSite !== 'none');
    }

    // The request the web server hands to this script.
    public static function fromGlobals(): self
    {
        $files = [];
        foreach ($_FILES as $name => $file) {
            if (is_array($file) && is_string($file['tmp_name'] ?? null)) {
                $files[$name] = ['path' => $file['tmp_name'], 'size' => (int)$file['size'], 'error' => (int)$file['error']];
            }
        }
        $https = !empty($_SERVER['HTTPS']) && $_SERVER['HTTPS'] !== 'off';
        $host = $_SERVER['HTTP_HOST'] ?? ($_SERVER['SERVER_NAME'] ?? 'localhost');
        // Some FastCGI setups pass the host without its port (nginx's $host).
        $port = (string)($_SERVER['SERVER_PORT'] ?? '');
        if (!preg_match('/:\d+\z/', $host) && $port !== '' && $port !== ($https ? '443' : '80')) {
            $host .= ":$port";
        }
        $folder = rtrim(str_replace('\\', '/', dirname($_SERVER['SCRIPT_NAME'] ?? '/')), '/');
        $multipart = str_starts_with(strtolower($_SERVER['CONTENT_TYPE'] ?? ''), 'multipart/');
        return new self(
            $_SERVER['REQUEST_METHOD'] ?? 'GET',
            // PHP has already consumed a multipart body into $_POST and $_FILES.
            $multipart ? '' : (string)file_get_contents('php://input', false, null, 0, Handlers::MAX_BODY + 1),
            $_SERVER['REMOTE_ADDR'] ?? '',
            ($https ? 'https' : 'http') . '://' . $host . $folder,
            $_POST,
            $files,
            is_string($_SERVER['HTTP_USER_AGENT'] ?? null) ? $_SERVER['HTTP_USER_AGENT'] : '',
            is_string($_SERVER['HTTP_ORIGIN'] ?? null) ? $_SERVER['HTTP_ORIGIN'] : null,
            is_string($_SERVER['HTTP_SEC_FETCH_SITE'] ?? null) ? $_SERVER['HTTP_SEC_FETCH_SITE'] : null,
        );
    }
}

final class Response
{
    public function __construct(
        public readonly int $status,
        public readonly string $contentType,
        public readonly string $body,
    ) {
    }

    public static function plain(int $status, string $text): self
    {
        return new self($status, 'text/plain; charset=utf-8', $text . "\n");
    }

    public static function json(array|\stdClass $document, int $status = 200): self
    {
        return new self($status, 'application/json; charset=utf-8', Text::json($document));
    }

    public static function sealed(array|\stdClass $document, string $key, int $status = 200): self
    {
        return new self($status, 'application/octet-stream', Envelope::seal(Text::json($document), $key));
    }

    public function send(): void
    {
        http_response_code($this->status);
        header('Content-Type: ' . $this->contentType);
        header('Content-Length: ' . strlen($this->body));
        header('Cache-Control: no-store');
        echo $this->body;
    }
}

// One JSON line per request in the state folder: time, address, script, action, login and outcome.
// Passwords, tokens and keys never go in, nor the text of a login that names no account (players type
// passwords into the login box too): such lines have an empty login. When the file would grow past
// $maxBytes it becomes requests.log.1 (the older ones move up, $keep of them are kept) and a new one
// begins. Writers of all processes take turns through a lock file, so that rotating loses no line.
final class RequestLog
{
    public function __construct(private readonly string $path, private readonly int $maxBytes = 10485760, private readonly int $keep = 3)
    {
    }

    public function write(string $address, string $script, string $action, string $login, string $outcome): void
    {
        $line = Text::json([
            'time' => gmdate('Y-m-d\TH:i:s\Z'),
            'address' => $address,
            'script' => $script,
            'action' => $action,
            'login' => $login,
            'outcome' => $outcome,
        ]) . "\n";
        $lock = @fopen($this->path . '.lock', 'c');
        if ($lock === false || !flock($lock, LOCK_EX)) {
            return;
        }
        try {
            clearstatcache(true, $this->path);
            $size = @filesize($this->path);
            if ($size !== false && $size > 0 && $size + strlen($line) > $this->maxBytes) {
                $this->rotate();
            }
            if (!file_exists($this->path) && @touch($this->path)) {
                // Logins and addresses are nobody else's business.
                @chmod($this->path, 0640);
            }
            @file_put_contents($this->path, $line, FILE_APPEND);
        } finally {
            flock($lock, LOCK_UN);
            fclose($lock);
        }
    }

    private function rotate(): void
    {
        $keep = max(0, $this->keep);
        @unlink("$this->path.$keep");
        for ($i = $keep - 1; $i >= 1; $i--) {
            @rename("$this->path.$i", "$this->path." . ($i + 1));
        }
        $keep > 0 ? @rename($this->path, "$this->path.1") : @unlink($this->path);
    }
}
