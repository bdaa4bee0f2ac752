# asos-decode: `sk_asos decode` of a generated 31-day, 800-station CSV window
# against a pandas script (read_csv, vectorised screen, merge_asof by station)
# on the same input (see asos_decode.py).
if(TARGET sk_asos)
  add_custom_target(bench_sk_obs_asos
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/asos_decode.py $<TARGET_FILE:sk_asos>
            ${CMAKE_BINARY_DIR}/bench-data/sk-obs-asos
    DEPENDS sk_asos
    USES_TERMINAL)
endif()
