#!/bin/sh
# ReadTavro on HDF5's Java binding: the binding's jar and JNI library where
# Debian put them, slf4j on the class path, which the binding needs on
# every release, and the classes the folder's build made beside this.
#
#   sh read.sh FILE [--skip ITEM]... < PLAN
here=$(cd "$(dirname "$0")" && pwd)
jar=$(dpkg -L libhdf5-java 2>/dev/null | grep '/jarhdf5\.jar$' | head -n 1)
jni=$(dpkg -L libhdf5-jni 2>/dev/null | grep '/libhdf5_java\.so$' | head -n 1)
if [ -z "$jar" ] || [ -z "$jni" ]; then
  echo "read.sh: Debian's libhdf5-java is not installed" >&2
  exit 1
fi
path=$jar:$here/classes
[ ! -e /usr/share/java/slf4j-api.jar ] || path=$path:/usr/share/java/slf4j-api.jar
exec java -XX:-CreateCoredumpOnCrash -Djava.library.path="$(dirname "$jni")" -cp "$path" ReadTavro "$@"
