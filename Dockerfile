# The exercise platform's test runner, as its Docker conventions have it:
# Debian 12, the runner in /opt/test-runner, and bin/run.sh as the entry
# point, which the platform starts with SLUG, INPUT_DIR and OUTPUT_DIR, with
# no network. Everything is installed, and the check's compiler set up, when
# the image is built: a run needs nothing from outside.
FROM debian:bookworm
WORKDIR /opt/test-runner
COPY platforms/ platforms/
COPY CMakePresets.json ./
RUN bash platforms/setup.sh && apt-get autoremove -y && rm -rf /var/lib/apt/lists/*
COPY . .
# One check at build time sets the compiler up in build/cache/, which every
# run then finds there, and shows that the image checks a program: a main
# that prints nothing compiles, runs and fails its cases.
RUN mkdir /tmp/warm && printf 'int main() {}\n' >/tmp/warm/main.cpp && \
    bin/run.sh average-demo /tmp/warm/ /tmp/warm/ && \
    grep -q '"status": "fail"' /tmp/warm/results.json && rm -rf /tmp/warm
ENTRYPOINT ["/opt/test-runner/bin/run.sh"]
