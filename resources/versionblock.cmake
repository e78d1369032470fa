# Placeholder until the version block generator lands.
file(WRITE ${OUTPUT} "extern const unsigned char kRillviewVersionPlaceholder = 0;\n")
