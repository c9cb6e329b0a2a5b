// Only carries the precompiled test headers.
