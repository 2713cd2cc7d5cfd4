"""The command protocol of the session test scripts: commands one a line from a FIFO,
one JSON answer a line appended to a file (read by PythonClient in SessionTestSupport.h)."""
import asyncio
import json


class CommandChannel:
    def __init__(self, output_path, commands_path):
        self.commands = open(commands_path, "r")
        self.out = open(output_path, "a")

    async def next_line(self):
        """The next command without its line end; None once the FIFO is closed."""
        line = await asyncio.get_running_loop().run_in_executor(None, self.commands.readline)
        return line.rstrip("\n") if line else None

    def report(self, value):
        self.out.write(json.dumps(value) + "\n")
        self.out.flush()
