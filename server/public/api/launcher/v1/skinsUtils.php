<?php
require_once __DIR__ . '/../../../../lib/bootstrap.php';
quarnel_run_script('skins');
