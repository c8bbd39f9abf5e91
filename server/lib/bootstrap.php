<?php
// Loads the back end's library. The library lives outside the document root; each script requires this.
declare(strict_types=1);

foreach (['Envelope', 'Text', 'Config', 'Catalogue', 'Storage', 'Http', 'Skins', 'Handlers', 'FileLists', 'LauncherBuilds', 'LauncherPublication'] as $module) {
    require_once __DIR__ . "/$module.php";
}

// Runs one handler of Quarnel\Handlers for the current request and sends its reply.
function quarnel_run_script(string $handler): void
{
    try {
        $config = Quarnel\Config::load();
    } catch (Quarnel\ConfigError $error) {
        error_log('quarnel: ' . $error->getMessage());
        Quarnel\Response::plain(500, 'the server configuration is broken')->send();
        return;
    }
    (new Quarnel\Handlers($config))->$handler(Quarnel\Request::fromGlobals())->send();
}
