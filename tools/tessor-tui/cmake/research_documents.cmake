# The built-in research documents: the research workspace catalogue and the
# hardware profiles, compiled in from src/research/catalogue/ (library
# tessor_tui_research_documents, header tessor_tui/research/embedded_documents.hpp).
# check_catalogue.py, beside the documents, checks the catalogue's rules.
set(tessor_tui_research_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/research/catalogue)
set(tessor_tui_research_sources)
foreach(doc IN ITEMS "research_workspaces.json;embedded_research_catalogue;research catalogue"
                     "hardware_profiles.json;embedded_hardware_profiles;hardware profile")
  list(GET doc 0 file)
  list(GET doc 1 function)
  list(GET doc 2 what)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/research_${function}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${tessor_tui_research_dir}/${file} -DOUTPUT=${out}
            -DNAMESPACE=tessor_tui::research -DFUNCTION=${function}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/embed_document.cmake
    DEPENDS ${tessor_tui_research_dir}/${file} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/embed_document.cmake
    COMMENT "Embedding the ${what} document"
    VERBATIM)
  list(APPEND tessor_tui_research_sources ${out})
endforeach()

# Generated sources only: compiled on their own, outside the unity batches.
tessor_library(tessor_tui_research_documents NO_UNITY SOURCES ${tessor_tui_research_sources})

tessor_test_part(tessor_tui_area_tests
  SOURCES tests/research/embedded_documents_test.cpp
  DEPS tessor_tui_research_documents tessor_json tessor_testing TIMEOUT 120)


# The documents against their tables and rules (counts, order, references, geometry, fixed texts),
# together with the plot presets they refer to.
add_test(NAME tessor_tui_research_check_catalogue
  COMMAND /usr/bin/python3 ${tessor_tui_research_dir}/check_catalogue.py
          --catalogue ${tessor_tui_research_dir}/research_workspaces.json
          --hardware ${tessor_tui_research_dir}/hardware_profiles.json
          --presets ${CMAKE_CURRENT_SOURCE_DIR}/src/plotsettings/plot_presets.json)
set_tests_properties(tessor_tui_research_check_catalogue PROPERTIES TIMEOUT 120)
# The check itself: each kind of broken rule is found, and documents of the wrong shape are reported.
add_test(NAME tessor_tui_research_check_catalogue_self_test
  COMMAND /usr/bin/python3 ${tessor_tui_research_dir}/check_catalogue_test.py)
set_tests_properties(tessor_tui_research_check_catalogue_self_test PROPERTIES TIMEOUT 120)
