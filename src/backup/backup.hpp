// Module backup: the application data directory, private files, atomic
// writes, backups and multi-file changes with undo. Nothing here locks;
// callers serialise their own work.
#pragma once

#include "backup/atomic_write.hpp"
#include "backup/backups.hpp"
#include "backup/commit.hpp"
#include "backup/data_dir.hpp"
#include "backup/private_file.hpp"
