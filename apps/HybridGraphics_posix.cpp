// Linux drivers do not read exported symbols to choose a graphics processor: the player chooses with the
// environment (DRI_PRIME, __NV_PRIME_RENDER_OFFLOAD) or the desktop's "discrete graphics" launch option.
