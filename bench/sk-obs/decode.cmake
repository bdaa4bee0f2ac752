# Decode benchmarks (decode_bench.py): `sk_mrms decode` of a 7000 x 3500
# mosaic (5.3 and PNG, gzipped) and `sk_stage4 decode` of the HRAP object,
# each against python3-eccodes + numpy doing the same work, as ratios.
if(TARGET sk_mrms AND TARGET sk_stage4)
  add_custom_target(bench_sk_obs_decode
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/decode_bench.py $<TARGET_FILE:sk_mrms>
            $<TARGET_FILE:sk_stage4> ${PROJECT_SOURCE_DIR}/components/sk-obs/tests/data/make_grib_fixtures.py
            ${CMAKE_BINARY_DIR}/bench-data/sk-obs-decode
    DEPENDS sk_mrms sk_stage4
    USES_TERMINAL)
endif()
