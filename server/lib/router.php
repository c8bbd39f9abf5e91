<?php
// Router of PHP's development server (bin/serve): the three scripts run from the document root, every
// other address below /api/launcher/v1/ is a static file of the state folder's "www" tree, the way
// nginx serves it in a deployment. Nothing else is served.
declare(strict_types=1);

const QUARNEL_PREFIX = '/api/launcher/v1/';

// parse_url() gives up on some paths ("/api/launcher/v1/a:80", "///x"): those are bad requests.
$parsed = parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH);
if ($parsed === false) {
    http_response_code(400);
    header('Content-Type: text/plain; charset=utf-8');
    echo "bad request\n";
    return true;
}
$path = rawurldecode($parsed ?? '/');
if (preg_match('#\A/api/launcher/v1/(reg|auth|skinsUtils)\.php\z#', $path) === 1) {
    // The development server forgets what the router included when it hands over to a script, so the
    // library is loaded only past this point.
    return false;
}
require_once __DIR__ . '/bootstrap.php';

function quarnel_not_found(): void
{
    http_response_code(404);
    header('Content-Type: text/plain; charset=utf-8');
    echo "not found\n";
}

$method = $_SERVER['REQUEST_METHOD'] ?? 'GET';
if (!str_starts_with($path, QUARNEL_PREFIX) || ($method !== 'GET' && $method !== 'HEAD')) {
    quarnel_not_found();
    return true;
}
$relative = substr($path, strlen(QUARNEL_PREFIX));
// No ".." and no backslash: the address cannot leave the tree (symbolic links an administrator put
// into the tree are followed, as nginx does). No name that begins with a dot either (.git, .htpasswd),
// as in the deployment's nginx configuration.
if (str_contains($relative, "\0") || str_contains($relative, '\\') || preg_match('#(\A|/)\.#', $relative) === 1) {
    quarnel_not_found();
    return true;
}
try {
    $file = Quarnel\Config::load()->wwwDir() . '/' . $relative;
} catch (Quarnel\ConfigError $error) {
    error_log('quarnel: ' . $error->getMessage());
    http_response_code(500);
    return true;
}
if (!is_file($file) || !is_readable($file)) {
    quarnel_not_found();
    return true;
}
header('Content-Type: ' . (str_ends_with(strtolower($file), '.png') ? 'image/png' : 'application/octet-stream'));
header('Content-Length: ' . filesize($file));
// A browser never takes a player's image (or anything else of the tree) for a page or a script.
header('X-Content-Type-Options: nosniff');
if ($method === 'GET') {
    readfile($file);
}
return true;
