# Writes a C++ source that defines one string constant holding a text file, so scripts stay
# real files in the tree. Usage: cmake -DINPUT=f -DOUTPUT=f.cpp -DNAME=kName -DNAMESPACE=ns -P embed_text.cmake
file(READ ${INPUT} text)
get_filename_component(source_name ${INPUT} NAME)
set(delimiter "EMBED_TEXT")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${source_name}; edit that file instead.\nnamespace ${NAMESPACE} {\nextern const char* const ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
