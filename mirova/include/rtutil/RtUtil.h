// Small process facts.
#pragma once

// The user's home folder, or null when it cannot be found.
const char* get_home_env();
// The process's short name.
const char* RtGetProcessName();
