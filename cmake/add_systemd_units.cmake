# Run by CPack in its staging tree before the package is built: adds what
# only the Debian package carries, the systemd units, the example node
# settings they read, the examples of other schedules and the package's
# changelog. They run /usr/bin/quorvex, the package's program, so
# `cmake --install` into another prefix leaves them out.
set(from "${CPACK_QUORVEX_SYSTEMD_DIR}")
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Debian bookworm's unit directory (systemd.pc's systemdsystemunitdir).
file(COPY "${from}/quorvex@.service" "${from}/quorvex@.timer"
     DESTINATION "${root}/lib/systemd/system" FILE_PERMISSIONS ${mode})
file(COPY "${from}/node.conf" "${from}/../examples/quorvex.cron"
     "${from}/../examples/logrotate.quorvex" "${from}/../examples/QUORVEX.BAT"
     "${from}/../examples/nodes-down.conf"
     DESTINATION "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/quorvex/examples"
     FILE_PERMISSIONS ${mode})

# -n: no name or time stamp in the header, so that the package is the same
# from one build to the next.
find_program(GZIP gzip REQUIRED)
set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/quorvex")
execute_process(COMMAND ${GZIP} -9nc "${CPACK_QUORVEX_CHANGELOG}"
                OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}/changelog.gz" PERMISSIONS ${mode})
