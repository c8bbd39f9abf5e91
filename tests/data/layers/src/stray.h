// A file outside every layer.
#pragma once
